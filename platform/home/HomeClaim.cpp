#include "platform/home/HomeClaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/home/HomeFolder.h"
#include "platform/home/HomeLock.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace {

// What a home the app makes holds at its top level: its folders, lock and marker.
constexpr std::string_view kAppsTopLevelNames[] = {
    "Documents", "Library", "tmp", "Photos", HomeLock::kFileName, Sandbox::kHomeMarkerName};
// The folders the app keeps its files in, the home's own top-level folders first.
constexpr const char* kAppsFolders[] = {"Documents",
                                        "Library",
                                        "tmp",
                                        "Photos",
                                        "Library/Preferences",
                                        "Library/Caches",
                                        "Library/Application Support"};
// Where the app keeps its keychain in its home.
constexpr const char* kKeychainsFolder = "Library/Keychains";
// Where an app keeps its preferences in its home.
constexpr const char* kPreferencesFolder = "Library/Preferences";
// Names shown of a refused folder's entries.
constexpr std::size_t kShownNames = 3;

Error claimError(std::int64_t code, const std::string& description) {
  return Error::withDescription(HomeClaim::kErrorDomain, code, description);
}

Error systemError(int code, const std::string& what, const std::string& home) {
  return Error::withDescription(kPOSIXErrorDomain, code,
                                what + " the app home " + home + ": " + std::strerror(code));
}

// A name the app gives an entry at the top of its home, or a copy of one kept aside as damaged
// ("Library.corrupt", "tmp.corrupt-2").
bool isAppsTopLevelName(std::string_view name) {
  for (std::string_view made : kAppsTopLevelNames) {
    if (name == made) return true;
    if (!name.starts_with(made)) continue;
    std::string_view rest = name.substr(made.size());
    if (!rest.starts_with(".corrupt")) continue;
    rest.remove_prefix(std::strlen(".corrupt"));
    if (rest.empty()) return true;
    if (rest.size() > 1 && rest.front() == '-' &&
        rest.find_first_not_of("0123456789", 1) == std::string_view::npos)
      return true;
  }
  return false;
}

bool isRegularEntry(int folder, const std::string& relative) {
  struct stat st {};
  return ::fstatat(folder, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The names in the open folder; -1 and errno when it cannot be listed.
int listNames(int folder, std::vector<std::string>& names) {
  const int listed = ::dup(folder);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!dir) {
    const int code = errno;
    if (listed >= 0) ::close(listed);
    errno = code;
    return -1;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int code = errno;
  ::closedir(dir);
  errno = code;
  return code == 0 ? 0 : -1;
}

// The mount the open entry is on (its device where the kernel does not tell the mount).
std::pair<std::uint64_t, dev_t> mountOf(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0) return {0, 0};
  return {(info.stx_mask & STATX_MNT_ID) ? info.stx_mnt_id : 0,
          makedev(info.stx_dev_major, info.stx_dev_minor)};
}

// Whether the folder holds an app's preferences, as a home of an earlier version of the app does:
// a property list in Library/Preferences.
bool holdsPreferences(int home) {
  const int folder =
      ::openat(home, kPreferencesFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  std::vector<std::string> names;
  const bool listed = listNames(folder, names) == 0;
  bool found = false;
  for (const auto& name : names)
    if (name.ends_with(".plist") && isRegularEntry(folder, name)) found = true;
  ::close(folder);
  return listed && found;
}

// Whether the open folder is the user's own folder or one that holds it ("/" among them): such
// a folder is never a home, whatever it holds.
std::optional<std::string> holdsUsersFolder(int folder) {
  struct stat home {};
  if (::fstat(folder, &home) != 0) return std::nullopt;
  std::string user = HomeLocation::userFolder();
  for (;;) {
    struct stat above {};
    if (::stat(user.empty() ? "/" : user.c_str(), &above) == 0 && above.st_dev == home.st_dev &&
        above.st_ino == home.st_ino)
      return user.empty() || user == "/"          ? "it holds every folder"
             : user == HomeLocation::userFolder() ? "it is your own folder ($HOME)"
                                                  : "it holds your own folder ($HOME)";
    if (user.empty() || user == "/") return std::nullopt;
    while (user.size() > 1 && user.back() == '/') user.pop_back();
    user.resize(user.rfind('/') == std::string::npos ? 0 : user.rfind('/'));
  }
}

std::string quotedNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShownNames; ++i)
    text += (i ? ", \"" : "\"") + names[i] + "\"";
  if (names.size() > kShownNames)
    text += " and " + std::to_string(names.size() - kShownNames) + " more";
  return text;
}

// Refuses the app's folders in the home, and the folders in its top-level ones (Library/Keychains,
// Documents/VideoTones, ...), unless each is a folder of the user's own that no one else can write
// in: a link (to a folder on another disk, say) or a file where the app keeps a folder is the
// user's, and stays as it is; the line names it and what to do. Deeper folders are checked by
// every open that goes through them.
OptionalError checkAppsFolders(int folder, const std::string& home) {
  const auto homeMount = mountOf(folder);
  std::vector<std::string> kept(std::begin(kAppsFolders), std::end(kAppsFolders));
  kept.emplace_back(kKeychainsFolder);
  for (const char* top : {"Documents", "Library", "Photos"}) {
    const int inside = ::openat(folder, top, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> names;
    if (inside >= 0 && listNames(inside, names) == 0) {
      for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(inside, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
          kept.push_back(std::string(top) + "/" + name);
      }
    }
    if (inside >= 0) ::close(inside);
  }
  for (const std::string& relative : kept) {
    struct stat st {};
    if (::fstatat(folder, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      const std::size_t slash = relative.rfind('/');
      const std::string above = slash == std::string::npos ? "." : relative.substr(0, slash);
      const int parent =
          ::openat(folder, above.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      auto refused = HomeRefusal::refusedAt(
          "the app folder", home + "/" + relative, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR, parent,
          relative.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
      if (parent >= 0) ::close(parent);
      return refused;
    }
    const int inside =
        ::openat(folder, relative.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inside < 0) continue;  // a link on its way: refused above, or at its use
    // A file system mounted there is never used (the first use names it), whoever owns it.
    auto unsafe = mountOf(inside) == homeMount
                      ? HomeLocation::unsafeFolder(inside, home + "/" + relative)
                      : std::nullopt;
    ::close(inside);
    if (unsafe) return unsafe;
  }
  // The lock is taken before anything of the home is read: one of another user's (restored with
  // sudo) is named here, with the one command that makes the whole home the user's again.
  struct stat lock {};
  if (::fstatat(folder, HomeLock::kFileName, &lock, AT_SYMLINK_NOFOLLOW) == 0 &&
      lock.st_uid != ::geteuid())
    return HomeRefusal::refusedAt("the lock file", home + "/" + HomeLock::kFileName, EPERM, folder,
                                  HomeLock::kFileName);
  return std::nullopt;
}

// Refuses to make a folder in the open folder (`shown`) unless it belongs to the user the app runs
// as, or to root when the app does not run as root (/tmp, say): a folder made in another user's
// folder would be one they could neither change nor remove, and root's run under sudo with the
// user's HOME would leave its folders in the user's. Nothing is made then.
OptionalError notYours(int folder, const std::string& shown, const std::string& home) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return systemError(errno, "Cannot look at the folder of", home);
  const uid_t user = ::geteuid();
  if (st.st_uid == user || (st.st_uid == 0 && user != 0)) return std::nullopt;
  const std::string owner = HomeRefusal::ownerName(st.st_uid);
  std::string text = "the app home " + home + " is not made: the folder " + shown + " belongs to " +
                     owner +
                     ", and the app makes no folder in another user's "
                     "folder, which its owner could then neither change nor remove; ";
  text += user == 0
              ? "zorvik runs as root here: run it as " + owner + " (without sudo)"
              : "give the app a home in a folder of your own (uid " + std::to_string(user) + ")";
  return claimError(HomeClaim::kNotMadeError, text);
}

// Takes the existing folder as the home when it is the app's (marking it when it is not yet), or
// says why not. Nothing is written before the folder and the app's folders in it are found to be
// the user's own.
OptionalError take(int folder, const std::string& home) {
  if (auto users = holdsUsersFolder(folder))
    return claimError(HomeClaim::kNotTheAppsError,
                      "the folder " + home + " is not an app home: " + *users);
  // An empty folder of the user's is made private as a new one is (mkdir under umask 002 leaves
  // it open to the user's own group), and taken once it is still empty then.
  if (auto unsafe = HomeLocation::unsafeFolder(folder, home)) {
    struct stat st {};
    std::vector<std::string> names;
    if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || listNames(folder, names) != 0 ||
        !names.empty() || ::fchmod(folder, 0700) != 0 || listNames(folder, names) != 0 ||
        !names.empty())
      return unsafe;
  }
  struct stat marker {};
  if (::fstatat(folder, Sandbox::kHomeMarkerName, &marker, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(marker.st_mode)) return checkAppsFolders(folder, home);
    return claimError(HomeClaim::kNotTheAppsError,
                      "the folder " + home + " is not an app home: its " +
                          Sandbox::kHomeMarkerName + " is " +
                          (S_ISLNK(marker.st_mode)   ? "a link"
                           : S_ISDIR(marker.st_mode) ? "a folder"
                                                     : "not a file") +
                          ", where the app keeps the file that marks its home");
  }
  std::vector<std::string> names;
  if (listNames(folder, names) != 0) return systemError(errno, "Cannot list", home);
  std::vector<std::string> foreign;
  for (const auto& name : names)
    if (!isAppsTopLevelName(name)) foreign.push_back(name);
  const bool earlierHome = holdsPreferences(folder) || isRegularEntry(folder, HomeLock::kFileName);
  if (names.empty() || (foreign.empty() && earlierHome)) {
    if (auto refused = checkAppsFolders(folder, home)) return refused;
    return HomeLocation::mark(folder, home);
  }
  if (foreign.empty()) {
    return claimError(HomeClaim::kNotTheAppsError,
                      "the folder " + home +
                          " is not an app home, and not empty: it holds no file of the app's (" +
                          kPreferencesFolder + "/*.plist or " + HomeLock::kFileName + ")");
  }
  if (earlierHome) {
    // The app's own files of an earlier version, beside something of the user's: moving that out
    // lets the app take the home with the ringtones and sign-in it holds.
    return claimError(
        HomeClaim::kEarlierHomeError,
        "the folder " + home +
            " is a home of an earlier version of the app, but it also holds files the "
            "app did not make (" +
            quotedNames(foreign) + "); move them out of it and the app takes it as its home");
  }
  return claimError(HomeClaim::kNotTheAppsError,
                    "the folder " + home +
                        " is not an app home, and not empty: it holds files "
                        "the app did not make (" +
                        quotedNames(foreign) + ")");
}

// Takes the open folder as the home, or closes it and says why not.
OptionalError takeAndHold(int folder, const std::string& home) {
  auto error = take(folder, home);
  if (error) {
    ::close(folder);
    return error;
  }
  // The folder checked is the home from now on, whatever its path comes to name.
  HomeFolder::hold(home, folder);
  return std::nullopt;
}

OptionalError openAndTake(const std::string& home) {
  const int folder = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    if (errno == ENOTDIR)
      return claimError(HomeClaim::kNotTheAppsError, "the app home " + home + " is not a folder");
    struct stat entry {};
    if (errno == ENOENT && ::lstat(home.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
      return claimError(HomeClaim::kNotTheAppsError,
                        "the app home " + home + " is a link to nothing");
    const int code = errno;
    // A home restored as root (sudo cp -r) that its user may not open: its owner, and the way
    // back to it.
    if (code == EACCES && ::stat(home.c_str(), &entry) == 0 && entry.st_uid != ::geteuid()) {
      const int parent = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      auto unsafe = parent >= 0 ? HomeLocation::unsafeFolder(parent, home) : std::nullopt;
      if (parent >= 0) ::close(parent);
      if (unsafe)
        return claimError(HomeClaim::kNotTheAppsError,
                          "Cannot open the app home " + home + ": " + std::strerror(code) + "; " +
                              unsafe->localizedDescription());
    }
    return systemError(code, "Cannot open", home);
  }
  return takeAndHold(folder, home);
}

}  // namespace

OptionalError HomeClaim::claim() {
  std::string home = Sandbox::home();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  struct stat st {};
  if (::stat(home.c_str(), &st) == 0 || errno != ENOENT) return openAndTake(home);
  // A new home: its own folder is made in one that is there, and marked before anything else.
  const std::string base = HomeLocation::homeBase();
  if (!(::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    return claimError(kNotMadeError, "the app home " + home + " is not made: " + base +
                                         " is not an existing folder");
  }
  // The default home's folders below the user's own are made first, each in the one above it;
  // a folder of another user's is never made into (see notYours).
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(home).lexically_relative(base))
    parts.push_back(part.string());
  if (parts.empty() || parts.front() == "..") parts = {std::filesystem::path(home).filename()};
  int above = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (above < 0) return systemError(errno, "Cannot make", home);
  std::string shown = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // A folder there is taken as it is, a link the user made among them followed.
    int next = ::openat(above, parts[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (auto refused = notYours(above, shown, home)) {
        ::close(above);
        return refused;
      }
      next = HomeFolder::makePrivateFolder(above, parts[i]);
      if (next < 0 && errno == EEXIST)
        next = ::openat(above, parts[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    const int code = errno;
    ::close(above);
    if (next < 0) return systemError(code, "Cannot make", home);
    above = next;
    shown += "/" + parts[i];
  }
  // Made in its parent's folder, and its mode set and its check made through the new folder's
  // own descriptor: whatever its name comes to lead to meanwhile is never changed.
  if (auto refused = notYours(above, shown, home)) {
    ::close(above);
    return refused;
  }
  const int folder = HomeFolder::makePrivateFolder(above, parts.back());
  const int code = errno;
  ::close(above);
  if (folder < 0 && code == EEXIST) return openAndTake(home);  // made meanwhile by another process
  if (folder < 0)
    return code == ELOOP || code == ENOTDIR
               ? claimError(kNotTheAppsError,
                            "the app home " + home + " was replaced by a link as it was made")
               : systemError(code, "Cannot make", home);
  return takeAndHold(folder, home);
}

}  // namespace platform
