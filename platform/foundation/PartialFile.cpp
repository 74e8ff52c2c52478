#include "platform/foundation/PartialFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/UUID.h"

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
  int rc = replace ? std::rename(partialPath.c_str(), finalPath.c_str())
                   : ::renameat2(AT_FDCWD, partialPath.c_str(), AT_FDCWD, finalPath.c_str(),
                                 RENAME_NOREPLACE);
  if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a hard link fails the same way on a taken name.
    rc = ::link(partialPath.c_str(), finalPath.c_str());
    if (rc == 0) ::unlink(partialPath.c_str());
  }
  if (rc == 0) return std::nullopt;
  int code = errno;
  ::unlink(partialPath.c_str());
  return Error::withDescription(kPOSIXErrorDomain, code,
                                "Cannot put the finished file at " + finalPath + ": " +
                                    std::generic_category().message(code));
}

}  // namespace platform
