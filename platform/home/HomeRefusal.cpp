#include "platform/home/HomeRefusal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/home/HomeFolder.h"

namespace platform {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

HomeRefusal::Sink& sink() {
  static auto* installed = new HomeRefusal::Sink();
  return *installed;
}

std::string quoted(const std::string& path) { return HomeLocation::shellQuoted(path); }

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

const char* kindOf(mode_t mode) {
  return S_ISFIFO(mode)                   ? "a FIFO"
         : S_ISSOCK(mode)                 ? "a socket"
         : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                          : "not a regular file";
}

// Why the entry is refused, and what the user can do about it.
std::pair<std::string, std::string> reasonAndMend(const std::string& path, int code,
                                                  const struct stat* st, const std::string& to) {
  const uid_t user = ::geteuid();
  const std::string you = "uid " + std::to_string(user);
  switch (code) {
    case EPERM: {
      const std::string owner = st ? HomeRefusal::ownerName(st->st_uid) : "another user";
      return {"it belongs to " + owner + ", not to " + you +
                  " that the app runs as, and the app neither reads nor replaces another user's "
                  "file",
              HomeLocation::ownWholeHome(path) + "; else move it out of the app home"};
    }
    case ELOOP:
      return {"it is a symbolic link" + (to.empty() ? "" : " to " + to) +
                  ", and the app follows no link in its home",
              "put what it leads to in its place" +
                  (to.starts_with('/') ? " (rm the link, then mv " + quoted(to) + " there)"
                                       : std::string()) +
                  ", or give the whole home on that disk with --home"};
    case EINVAL:
      return {std::string("it is ") + (st ? kindOf(st->st_mode) : "not a regular file") +
                  ", not a file of the app's",
              "remove it (rm " + quoted(path) + ")"};
    case EXDEV:
      return {"it is on another mount, not the app home's own file system",
              "unmount it (umount " + quoted(path) + ")"};
    case EISDIR:
      return {"it is a folder where the app keeps a file", "move it out of the app home"};
    case ENOTDIR:
      return {"it is not a folder, where the app keeps a folder", "move it out of the app home"};
    case HomeFolder::kOpenToOthers:
      return {"another user can write in it (mode " + (st ? modeText(st->st_mode) : "?") +
                  "), so it may hold their files",
              "run \"chmod -R go-w " + quoted(HomeLocation::wholeHomeOr(path)) +
                  "\" once you have seen what others put in it"};
    default:
      return {std::strerror(code), "look at it, and remove it or move it out of the app home"};
  }
}

}  // namespace

std::string HomeRefusal::ownerName(uid_t uid) {
  std::string owner = "uid " + std::to_string(uid);
  if (const passwd* entry = ::getpwuid(uid)) owner += " (" + std::string(entry->pw_name) + ")";
  return owner;
}

Error HomeRefusal::refused(const std::string& what, const std::string& path, int code) {
  // Looked at beneath the home: no link on the way is followed.
  auto parent = HomeFolder::openParent(path);
  auto error = refusedAt(what, path, code, parent.fd, parent.name.c_str());
  if (parent.fd >= 0) ::close(parent.fd);
  return error;
}

Error HomeRefusal::refusedAt(const std::string& what, const std::string& path, int code, int folder,
                             const char* name) {
  struct stat st {};
  const bool looked = folder >= 0 && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::string target;
  if (looked && S_ISLNK(st.st_mode)) {
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(folder, name, text, sizeof text - 1);
    if (n > 0) target.assign(text, static_cast<std::size_t>(n));
  }
  const auto [why, mend] = reasonAndMend(path, code, looked ? &st : nullptr, target);
  // The keychain holds the device's sign-in: without it the next command is a new device.
  const std::string keychain =
      code == EINVAL && what == kKeychainFile
          ? ", then put the keychain file back from a backup: without it the next command signs "
            "in as a new device, without the list of this one"
          : "";
  return Error::withDescription(kDomain, kRefusedEntryError,
                                what + " " + path + " is not used: " + why + "; " + mend + keychain);
}

void HomeRefusal::say(const std::string& line) {
  std::lock_guard lock(sinkMutex());
  if (sink())
    sink()(line);
  else
    Log::error(line);
}

HomeRefusal::Sink HomeRefusal::setSink(Sink installed) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(sink(), std::move(installed));
}

}  // namespace platform
