#include "platform/app/PartialFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/UUID.h"
#include "platform/home/HomeFolder.h"

namespace platform {

std::string PartialFile::pathFor(const std::string& finalPath) {
  std::filesystem::path path(finalPath);
  std::string name = path.filename().string();
  // Long names are cut so the temporary name stays within the file-name limit.
  if (name.size() > 150) name.resize(150);
  std::string random = UUID().UUIDString().substr(0, 8);
  return (path.parent_path() / ("." + name + "." + random + std::string(kSuffix))).string();
}

bool PartialFile::isPartialName(std::string_view fileName) {
  return fileName.size() > kSuffix.size() && fileName.ends_with(kSuffix);
}

OptionalError PartialFile::commit(const std::string& partialPath, const std::string& finalPath,
                                  bool replace) {
  // Both names are resolved beneath the held home when they lie in it: a link is never followed.
  const HomeFolder::Parent from = HomeFolder::openParent(partialPath);
  const HomeFolder::Parent to = HomeFolder::openParent(finalPath);
  int code = from.fd < 0 ? -from.fd : to.fd < 0 ? -to.fd : 0;
  if (code == 0) {
    int rc = ::renameat2(from.fd, from.name.c_str(), to.fd, to.name.c_str(),
                         replace ? 0 : RENAME_NOREPLACE);
    if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link fails the same way on a taken
      // name.
      rc = ::linkat(from.fd, from.name.c_str(), to.fd, to.name.c_str(), 0);
      if (rc == 0) ::unlinkat(from.fd, from.name.c_str(), 0);
    }
    code = rc == 0 ? 0 : errno;
    if (code != 0) ::unlinkat(from.fd, from.name.c_str(), 0);
  }
  if (from.fd >= 0) ::close(from.fd);
  if (to.fd >= 0) ::close(to.fd);
  if (code == 0) return std::nullopt;
  return Error::withDescription(kPOSIXErrorDomain, code,
                                "Cannot put the finished file at " + finalPath + ": " +
                                    std::generic_category().message(code));
}

}  // namespace platform
