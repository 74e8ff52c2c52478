#include "platform/home/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/home/Sandbox.h"

namespace platform {

namespace {

// Lists at most `room` entries of the folder into `files` and `folders` (full paths; links and
// other kinds are counted, not kept). Answers how many entries it took, or -errno.
long listFolder(const std::string& folder, std::size_t room, std::vector<std::string>& files,
                std::vector<std::string>& folders) {
  auto opened = Sandbox::openChecked(folder, O_RDONLY | O_DIRECTORY);
  if (!opened) return opened.error().domain == kPOSIXErrorDomain ? -opened.error().code : -EPERM;
  const int fd = *opened;
  alignas(dirent64) char buffer[32 * 1024];
  long taken = 0;
  while (static_cast<std::size_t>(taken) < room) {
    const ssize_t size = ::getdents64(fd, buffer, sizeof buffer);
    if (size < 0) taken = -errno;
    if (size <= 0) break;
    for (ssize_t offset = 0; offset < size && static_cast<std::size_t>(taken) < room;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++taken;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_REG) files.push_back(folder + "/" + std::string(name));
      if (type == DT_DIR) folders.push_back(folder + "/" + std::string(name));
    }
  }
  ::close(fd);
  return taken;
}

}  // namespace

Result<std::vector<std::string>> FolderWalk::filesBelow(const std::string& folder,
                                                        const Limits& limits) {
  // The start is checked as it is opened (beneath the held home, no link on its way).
  if (auto opened = Sandbox::openChecked(folder, O_PATH | O_DIRECTORY); !opened) {
    return opened.error();
  } else {
    ::close(*opened);
  }
  std::vector<std::string> files;
  // Folders still to list, with their depth below `folder`; each was one of the entries counted,
  // so there are never more of them than the limit.
  std::vector<std::pair<std::string, int>> pending{{folder, 0}};
  std::vector<std::string> folders;
  std::size_t seen = 0;
  for (bool first = true; !pending.empty() && seen < limits.maxEntries; first = false) {
    auto [path, depth] = std::move(pending.back());
    pending.pop_back();
    folders.clear();
    const long taken = listFolder(path, limits.maxEntries - seen, files, folders);
    if (taken < 0 && first)
      return Error::withDescription(kPOSIXErrorDomain, -taken,
                                    "Cannot list " + folder + ": " + std::strerror(-taken));
    if (taken < 0) continue;  // gone or changed since it was listed
    seen += static_cast<std::size_t>(taken);
    if (depth < limits.maxDepth)
      for (auto& below : folders) pending.emplace_back(std::move(below), depth + 1);
  }
  return files;
}

}  // namespace platform
