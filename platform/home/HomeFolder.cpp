#include "platform/home/HomeFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/home/HomeLocation.h"
#include "platform/home/HomeRefusal.h"

namespace platform {

namespace {

// The home as it was opened: its path, the path the kernel gives the open folder, and the folder.
// A held home is never freed: an async-signal-safe reader may still look at one that was
// replaced. Its folder stays open while any call uses it (each call pins the home it works in),
// and is closed by whichever comes last, the replacement or the last call: a call never works
// beneath a descriptor that was closed, or that a later open was given.
struct Held {
  std::string home;
  std::string resolved;
  std::atomic<int> fd{-1};
  // Handed over by the claim: held whatever the path comes to name. A home opened at its first
  // use (tests, which make and remove homes by path) is opened again when its path names
  // another folder.
  bool claimed = false;
  dev_t device = 0;
  ino_t inode = 0;
  // The mount the home is on, where the kernel tells it (else only its device is compared).
  std::uint64_t mount = 0;
  bool knowsMount = false;
  // The user the app runs as, whose own every entry of the home must be.
  uid_t user = 0;
  // Two for each call using the home, and one once it is replaced.
  std::atomic<std::uint64_t> pins{0};
};

std::atomic<Held*> current{nullptr};
// The pins are taken in a signal handler too: they must never fall back to a lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free && std::atomic<Held*>::is_always_lock_free);

void closeFolder(Held* h) noexcept {
  if (const int fd = h->fd.exchange(-1); fd >= 0) ::close(fd);
}

void unpin(Held* h) noexcept {
  if (h->pins.fetch_sub(2) == 3) closeFolder(h);  // the last call of a replaced home
}

// The held home while a call uses it. Async-signal-safe (lock-free atomics only).
class Pin {
 public:
  Pin() = default;
  // Takes over a pin already counted.
  explicit Pin(Held* h) noexcept : h_(h) {}
  Pin(Pin&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Pin& operator=(Pin&&) = delete;
  ~Pin() {
    if (h_) unpin(h_);
  }
  const Held* operator->() const noexcept { return h_; }
  const Held& operator*() const noexcept { return *h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

 private:
  Held* h_ = nullptr;
};

// Pins the current home: counted first, then looked at again, so a replacement either comes
// after the count (and leaves the folder open) or is seen here (and the next one is pinned).
Pin pinCurrent() noexcept {
  for (;;) {
    Held* h = current.load();
    if (!h) return {};
    h->pins.fetch_add(2);
    if (current.load() == h) return Pin(h);
    unpin(h);
  }
}

std::mutex& holdMutex() {
  static std::mutex mutex;
  return mutex;
}

// Homes held before the current one; the caller holds the mutex.
std::vector<Held*>& replacedHomes() {
  static auto* replaced = new std::vector<Held*>();
  return *replaced;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "/proc/self/fd/<fd>": the process's own view of a descriptor, which names the very file the
// descriptor holds. Made without allocating (async-signal-safe).
struct SelfPath {
  explicit SelfPath(int fd) noexcept {
    char digits[12];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(fd); n == 0 || v; v /= 10) digits[n++] = '0' + v % 10;
    std::size_t at = sizeof kPrefix - 1;
    std::memcpy(text, kPrefix, at);
    while (n) text[at++] = digits[--n];
    text[at] = '\0';
  }
  static constexpr char kPrefix[] = "/proc/self/fd/";
  char text[32];
};

std::string resolvedPath(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(SelfPath(fd).text, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Installs a new held home; the caller holds the mutex.
Held* install(std::string home, int fd, bool claimed) {
  std::string resolved = fd >= 0 ? resolvedPath(fd) : std::string();
  if (resolved.empty()) {
    // Without /proc, or a home not there yet: the links on its path, as far as they exist.
    std::error_code error;
    resolved = std::filesystem::weakly_canonical(home, error).string();
    if (error) resolved.clear();
  }
  auto* held = new Held;
  held->home = std::move(home);
  held->resolved = withoutTrailingSlashes(std::move(resolved));
  held->fd = fd;
  held->claimed = claimed;
  held->user = ::geteuid();
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0) {
    held->device = info.st_dev;
    held->inode = info.st_ino;
  }
  struct statx mount {};
  if (fd >= 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) == 0 &&
      (mount.stx_mask & STATX_MNT_ID)) {
    held->mount = mount.stx_mnt_id;
    held->knowsMount = true;
  }
  Held* previous = current.exchange(held);
  // Closed now, or by the last call still using it.
  if (previous && previous->pins.fetch_or(1) == 0) closeFolder(previous);
  // Kept for readers that may still look at it (a few per test that swaps homes).
  if (previous) replacedHomes().push_back(previous);
  return held;
}

bool stillHeld(const Held* held, const std::string& home) {
  if (!held || held->fd < 0 || held->home != home) return false;
  if (held->claimed) return true;
  struct stat info {};
  return ::stat(home.c_str(), &info) == 0 && info.st_dev == held->device &&
         info.st_ino == held->inode;
}

// Set when the kernel answers openat2 with ENOSYS: paths are resolved by a walk from then on.
std::atomic<bool> noOpenat2{false};
// The Environment's resolveByWalk as the last look at the home (or its hold) found it, for the
// opens that may not look at the Environment (an async-signal-safe one).
std::atomic<bool> walkAsked{false};
void lookWhetherWalkAsked() {
  walkAsked.store(Environment::get(&Environment::resolveByWalk), std::memory_order_relaxed);
}

// The held home for the Environment's home, pinned; opened now when another (or none) is held.
Pin held() {
  std::string home = withoutTrailingSlashes(HomeLocation::home());
  lookWhetherWalkAsked();
  if (Pin now = pinCurrent(); now && stillHeld(&*now, home)) return now;
  std::lock_guard lock(holdMutex());
  // The Environment as it is now: a home claimed since the look above stands.
  home = withoutTrailingSlashes(HomeLocation::home());
  Held* now = current.load();
  if (!stillHeld(now, home)) {
    const int fd = ::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || !now || now->fd >= 0 || now->home != home)  // else still not there
      now = install(std::move(home), fd, false);
  }
  // Nothing replaces it while the mutex is held.
  now->pins.fetch_add(2);
  return Pin(now);
}

// The part of `path` (absolute, normal components) below `prefix`; nullopt elsewhere.
std::optional<std::string_view> below(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  if (prefix == "/") prefix = {};
  if (!path.starts_with(prefix)) return std::nullopt;
  if (path.size() == prefix.size()) return std::string_view();
  if (path[prefix.size()] != '/') return std::nullopt;
  return path.substr(prefix.size() + 1);
}

// The absolute path's components without empty and "." ones, "/"-joined and led by "/", each
// ".." taking the component before it away: read lexically, as beneath the held home, where no
// link on the way is followed.
std::string normal(std::string_view path) {
  std::string out;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..")
      out.resize(out.empty() ? 0 : out.rfind('/'));
    else if (!part.empty() && part != ".")
      (out += '/') += part;
    start = slash + 1;
  }
  return out.empty() ? "/" : out;
}

// The one answer to "is this path in the home?", for a path in normal form: the part below one
// of the home's two names (as held, as resolved). Async-signal-safe.
std::optional<std::string_view> belowHeld(const Held& h, std::string_view path) noexcept {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (const std::string* prefix : {&h.home, &h.resolved}) {
    if (auto rest = below(path, *prefix)) return rest;
  }
  return std::nullopt;
}

// The path below the home, read lexically ("." and ".." as written, no link followed).
std::optional<std::string> belowHome(const Held& h, std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string full = normal(path);
  if (auto rest = belowHeld(h, full)) return std::string(*rest);
  return std::nullopt;
}

std::optional<std::string> relativeIn(const Held& h, std::string_view path) {
  return h.fd < 0 ? std::nullopt : belowHome(h, path);
}

// Whether the path lies in a home this process claimed and has let go since (its run ended, or
// another home took its place), and not in the home held now: nothing of such a home is reached,
// neither beneath a folder the process no longer holds nor by its name, which may lead anywhere.
bool inReleasedHome(std::string_view path) {
  if (const Held* now = current.load(std::memory_order_acquire); now && belowHome(*now, path))
    return false;
  std::lock_guard lock(holdMutex());
  for (const Held* h : replacedHomes())
    if (h->claimed && belowHome(*h, path)) return true;
  return false;
}

// The system call on a path outside the held home, unless the path lies in a released home.
template <class Call>
int outside(const char* path, Call call) {
  if (inReleasedHome(path)) {
    errno = ESTALE;
    return -1;
  }
  return call();
}

constexpr int kOpenToOthersCode = HomeFolder::kOpenToOthers;

// 0 when the descriptor, opened beneath the held home, is what the app keeps there: a folder no
// other user can write in, or a regular file, on the home's own mount and the user's own (how many
// names a file has is not asked: a file the app writes in place is given one of its own first,
// ownCopy). Else the errno that refuses it: EXDEV for another mount, EPERM for an entry another
// user owns, ELOOP for a link (a place opened as the link itself), EINVAL for anything else (a
// FIFO, a socket, a device), kOpenToOthers for a folder others can write in. Async-signal-safe.
int refusalOf(const Held& h, int fd) noexcept {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID, &info) !=
      0)
    return errno;
  const bool otherMount = h.knowsMount && (info.stx_mask & STATX_MNT_ID)
                              ? info.stx_mnt_id != h.mount
                              : makedev(info.stx_dev_major, info.stx_dev_minor) != h.device;
  if (otherMount) return EXDEV;
  if (info.stx_uid != h.user) return EPERM;
  // A folder another user can write in may hold their files in place of the app's.
  if (S_ISDIR(info.stx_mode)) return (info.stx_mode & (S_IWGRP | S_IWOTH)) ? kOpenToOthersCode : 0;
  if (S_ISLNK(info.stx_mode)) return ELOOP;
  return S_ISREG(info.stx_mode) ? 0 : EINVAL;
}

// Closes a descriptor the check refused (or a folder of the walk) and answers -1 with `code`.
int refused(int fd, int code) noexcept {
  ::close(fd);
  errno = code;
  return -1;
}

// Opens the entry `part` of the open folder with `flags`: with openat2, which refuses a link and
// another mount there (RESOLVE_NO_SYMLINKS, RESOLVE_NO_XDEV), else with O_NOFOLLOW.
int openLast(int folder, const char* part, int flags, mode_t mode) noexcept {
  if (!walkAsked.load(std::memory_order_relaxed) && !noOpenat2.load(std::memory_order_relaxed)) {
    const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    const long fd = ::syscall(SYS_openat2, folder, part, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return ::openat(folder, part, flags | O_NOFOLLOW, mode);
}

// Closes a folder a walk opened (the held folder itself stays open), keeping errno.
void closeWalked(const Held& h, int folder) noexcept {
  if (folder < 0 || folder == h.fd) return;
  const int code = errno;
  ::close(folder);
  errno = code;
}

// The folder an entry beneath the held folder is in, walked one folder at a time without
// following a link or crossing a mount, each checked by refusal() (the user's own, writable by
// no one else, on the home's mount, not a link), so a folder below the home's own that another
// user owns or can write in is never gone through; the entry's name in `name`. The held folder
// itself when the entry is at the top (closeWalked leaves it open). -1 and errno.
int walkToFolder(const Held& h, const char* relative, char (&name)[NAME_MAX + 1]) noexcept {
  int folder = h.fd;
  const char* rest = relative;
  for (;;) {
    while (*rest == '/') ++rest;
    const char* end = std::strchr(rest, '/');
    const char* next = end;
    while (next && *next == '/') ++next;
    const std::size_t size = end ? static_cast<std::size_t>(end - rest) : std::strlen(rest);
    if (size > NAME_MAX) {
      closeWalked(h, folder);
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(name, rest, size);
    name[size] = '\0';
    if (std::strcmp(name, "..") == 0) {
      // Never above the folder it starts from, as RESOLVE_BENEATH would refuse it.
      closeWalked(h, folder);
      errno = EXDEV;
      return -1;
    }
    if (!end || !*next) return folder;
    const int opened = ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int code = errno;
    struct stat info {};
    if (opened < 0 && code == ENOTDIR && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      code = ELOOP;
    closeWalked(h, folder);
    if (opened < 0) {
      errno = code;
      return -1;
    }
    if (const int wrong = refusalOf(h, opened)) return refused(opened, wrong);
    folder = opened;
    rest = next;
  }
}

// Opens the entry `name` of a walked folder with `flags` as they are, following no link and
// crossing no mount; -1 and errno (ELOOP for a link there).
int openIn(int folder, const char* name, int flags, mode_t mode) noexcept {
  const int opened = openLast(folder, name, flags, mode);
  struct stat info {};
  if (opened < 0 && errno == ENOTDIR && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    errno = ELOOP;
  if (opened >= 0 && (flags & O_PATH) && ::fstat(opened, &info) == 0 && S_ISLNK(info.st_mode))
    return refused(opened, ELOOP);
  return opened;
}

// A walked folder, closed (unless it is the held one) when it goes.
struct Walked {
  const Held& h;
  char name[NAME_MAX + 1] = "";
  int fd;
  Walked(const Held& held, const char* relative) noexcept
      : h(held), fd(walkToFolder(held, relative, name)) {}
  ~Walked() { closeWalked(h, fd); }
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  int open(int flags, mode_t mode) const noexcept { return openIn(fd, name, flags, mode); }
};

// Opens `relative` beneath the held folder with `flags` as they are: its folder walked as
// walkToFolder does, then the entry opened there as openIn does. -1 and errno.
int resolveBeneath(const Held& h, const char* relative, int flags, mode_t mode) noexcept {
  const Walked walked(h, relative);
  return walked.fd < 0 ? -1 : walked.open(flags, mode);
}

// Opens the entry a place descriptor names, with `flags`, through the process's own view of its
// descriptors: the very file that was checked, whatever its name now leads to. Where /proc is not
// mounted, the entry is opened by its name beneath the home instead, and answered only when it is
// still the file the place holds (what was swapped in meanwhile is refused, EAGAIN). -1 and errno.
// Async-signal-safe.
int reopen(const Held& h, int place, const char* relative, int flags) noexcept {
  const int fd = ::open(SelfPath(place).text, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  struct stat checked {};
  if (::fstat(place, &checked) != 0) return -1;
  const int named = resolveBeneath(h, relative, flags | O_NOFOLLOW, 0);
  struct stat found {};
  if (named < 0 || ::fstat(named, &found) != 0) return named < 0 ? -1 : refused(named, errno);
  if (found.st_dev != checked.st_dev || found.st_ino != checked.st_ino)
    return refused(named, EAGAIN);
  return named;
}

// The folder and the name of an entry below the held home, split without allocating.
struct EntryName {
  char folder[PATH_MAX] = ".";
  const char* name = nullptr;
  // False (ENAMETOOLONG) when the folder's path does not fit.
  bool split(const char* relative) noexcept {
    const char* slash = std::strrchr(relative, '/');
    name = slash ? slash + 1 : relative;
    if (!slash) return true;
    const auto size = static_cast<std::size_t>(slash - relative);
    if (size + 1 > sizeof folder) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(folder, relative, size);
    folder[size] = '\0';
    return true;
  }
};

// Copies the whole of `from` to `to`: in the kernel where the file system allows, else through a
// small buffer (a signal's stack is small). 0 or errno.
int copyBytes(int from, int to) noexcept {
  for (loff_t in = 0, out = 0;;) {
    const ssize_t n = ::copy_file_range(from, &in, to, &out, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    if (in != 0) return errno;
    break;
  }
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
    at += n;
  }
}

// A name of the folder for a copy on its way to its place: ".zv-own-<pid>-<n>", n counted by the
// process, so that two threads never take the same one. Async-signal-safe.
void temporaryCopyName(char (&name)[48]) noexcept {
  static std::atomic<unsigned> count{0};
  auto append = [&](std::size_t at, unsigned value) {
    char digits[12];
    int n = 0;
    for (unsigned v = value; n == 0 || v; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n) name[at++] = digits[--n];
    return at;
  };
  std::memcpy(name, ".zv-own-", 8);
  std::size_t at = append(8, static_cast<unsigned>(::getpid()));
  name[at++] = '-';
  at = append(at, count.fetch_add(1, std::memory_order_relaxed));
  name[at] = '\0';
}

// Gives the regular file at `relative` (the user's own, `place` a look at it) a file of its own,
// for a file with other names (a snapshot made with cp -al, an archive that kept hard links, the
// user's own link): a new file takes its bytes, mode and times, flushed, and is renamed over the
// name, so that what the app then writes in place never reaches another name, which keeps its
// bytes. 0 or errno. Async-signal-safe.
int ownCopy(const Held& h, const char* relative, int place) noexcept {
  struct stat info {};
  if (::fstat(place, &info) != 0) return errno;
  EntryName entry;
  if (!entry.split(relative)) return ENAMETOOLONG;
  const int parent = resolveBeneath(h, entry.folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (parent < 0) return errno;
  const int from = reopen(h, place, relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Filled unnamed where the file system allows, so that a process ended meanwhile leaves none;
  // named only for the rename.
  int to = from < 0 ? -1 : ::openat(parent, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = to >= 0;
  int code = from < 0 ? errno : 0;
  char temp[48];
  bool named = false;
  for (int attempt = 0; code == 0 && !named && attempt < 8; ++attempt) {
    temporaryCopyName(temp);
    if (unnamed) break;
    to = ::openat(parent, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    named = to >= 0;
    if (!named && errno != EEXIST) code = errno;
  }
  if (code == 0 && to < 0) code = EEXIST;
  if (code == 0) code = copyBytes(from, to);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (code == 0 &&
      (::fchmod(to, info.st_mode & 07777) != 0 || ::futimens(to, times) != 0 || ::fsync(to) != 0))
    code = errno;
  for (int attempt = 0; code == 0 && unnamed && !named && attempt < 8; ++attempt) {
    named = ::linkat(to, "", parent, temp, AT_EMPTY_PATH) == 0 ||
            (errno != EEXIST &&
             ::linkat(AT_FDCWD, SelfPath(to).text, parent, temp, AT_SYMLINK_FOLLOW) == 0);
    if (named) break;
    if (errno != EEXIST) code = errno;
    temporaryCopyName(temp);
  }
  if (code == 0 && !named) code = EEXIST;
  if (code == 0 && ::renameat(parent, temp, parent, entry.name) != 0) code = errno;
  if (code != 0 && named) ::unlinkat(parent, temp, 0);
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
  ::close(parent);
  return code;
}

// Makes the file `relative` anew beneath the held folder, for an open that writes it from the
// start (O_CREAT | O_TRUNC): it is created exclusively, so nothing that stands at the name is ever
// opened. A regular file of the user's there is removed first, as the truncation would have
// emptied it (another name of it keeps its bytes); anything else (a FIFO, a link, another user's
// file) is kept aside as "<name>.corrupt" (or "-2" ... "-9"), unopened. A folder there is EISDIR.
// -1 and errno. Async-signal-safe.
int createAfresh(const Held& h, const char* relative, int flags, mode_t mode) noexcept {
  const Walked walked(h, relative);
  if (walked.fd < 0) return -1;
  const int parent = walked.fd;
  const char* name = walked.name;
  for (int turn = 0; turn < 8; ++turn) {
    const int made = walked.open(flags | O_CREAT | O_EXCL, mode);
    if (made >= 0 || errno != EEXIST) return made;
    if (const int wrong = refusalOf(h, parent); wrong && wrong != EPERM) {
      errno = wrong;
      return -1;
    }
    struct statx there {};
    if (::statx(parent, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID, &there) != 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (S_ISDIR(there.stx_mode)) {
      errno = EISDIR;
      return -1;
    }
    int rc = -1;
    if (S_ISREG(there.stx_mode) && there.stx_uid == h.user) {
      rc = ::unlinkat(parent, name, 0);
    } else {
      // "<name>.corrupt", then "<name>.corrupt-2" ...: an earlier copy is never replaced.
      char aside[NAME_MAX + 1];
      const std::size_t length = std::strlen(name);
      if (length + sizeof ".corrupt-9" > sizeof aside) {
        errno = ENAMETOOLONG;
        return -1;
      }
      for (char n = '1'; n <= '9' && rc != 0; ++n) {
        std::memcpy(aside, name, length);
        std::memcpy(aside + length, ".corrupt-9", sizeof ".corrupt-9");
        if (n == '1')
          aside[length + std::strlen(".corrupt")] = '\0';
        else
          aside[length + std::strlen(".corrupt-")] = n;
        rc = ::renameat2(parent, name, parent, aside, RENAME_NOREPLACE);
        if (rc != 0 && errno != EEXIST) break;
      }
    }
    if (rc != 0 && errno != ENOENT) return -1;
  }
  errno = EAGAIN;
  return -1;
}

// Opens `relative` beneath the held folder without following any link or crossing a mount, and
// answers the descriptor only when refusal() accepts it; -1 and errno. What is there is first
// opened as a place only and checked, so a FIFO, a socket or a device is never opened for reading
// or writing (an open alone can release a FIFO's writer or start a device); the file is then
// opened through that place. A file written from the start (O_CREAT | O_TRUNC) is made anew
// (createAfresh); one written in place with other names gets a file of its own first (ownCopy).
// Otherwise a file is made only where nothing stands: where the look found
// nothing, the create is exclusive, and what came meanwhile is looked at as what is there. The
// open never blocks, never takes a terminal, and truncates (O_TRUNC) only a file it accepted.
int openBeneath(const Held& h, const char* relative, int flags, mode_t mode) noexcept {
  if (!*relative) relative = ".";
  const int asked = flags;
  const bool writes = !(asked & O_PATH) && (asked & O_ACCMODE) != O_RDONLY;
  // A place only (O_PATH) takes no other flags.
  flags =
      (flags & O_PATH) ? flags | O_CLOEXEC : (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // What the caller asked, once the descriptor is accepted.
  auto accepted = [&](int fd) noexcept {
    if (fd < 0) return -1;
    if (const int code = refusalOf(h, fd)) return refused(fd, code);
    if ((asked & O_TRUNC) && writes && ::ftruncate(fd, 0) != 0) return refused(fd, errno);
    if (!(asked & O_NONBLOCK) && !(asked & O_PATH)) {
      const int status = ::fcntl(fd, F_GETFL);
      if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
  };
  // An open that only makes a new file (O_EXCL, O_TMPFILE) never opens what is there, and one
  // that writes a file from the start makes it anew.
  const bool makesNew = (flags & O_TMPFILE) == O_TMPFILE || ((flags & O_CREAT) && (flags & O_EXCL));
  if ((flags & O_PATH) || makesNew) return accepted(resolveBeneath(h, relative, flags, mode));
  if ((asked & O_CREAT) && (asked & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY)
    return accepted(createAfresh(h, relative, flags, mode));
  // The folder is walked once; each turn finds the name in it taken or free, and a name that
  // keeps changing between the two ends it.
  const Walked walked(h, relative);
  if (walked.fd < 0) return -1;
  for (int turn = 0; turn < 8; ++turn) {
    const int place = walked.open(O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (place < 0) {
      if (errno != ENOENT || !(flags & O_CREAT)) return -1;
      const int made = walked.open(flags | O_EXCL, mode);
      if (made >= 0 || errno != EEXIST) return accepted(made);
      continue;
    }
    if (const int code = refusalOf(h, place)) return refused(place, code);
    // A file written in place gets a file of its own first (its other names keep their bytes),
    // then is looked at again.
    if (struct stat info{};
        writes && ::fstat(place, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
      if (const int code = ownCopy(h, relative, place)) return refused(place, code);
      ::close(place);
      continue;
    }
    const int fd = reopen(h, place, relative, flags & ~(O_CREAT | O_NOFOLLOW));
    const int code = errno;
    ::close(place);
    if (fd >= 0 || code != ENOENT) {
      errno = code;
      return accepted(fd);
    }
    // Removed after the look: made anew where the caller asked for that.
    if (!(flags & O_CREAT)) {
      errno = ENOENT;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

// The entry's folder beneath the held home and its name; the entry itself (relative "") has none.
HomeFolder::Parent parentIn(const Held& h, const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  HomeFolder::Parent parent;
  parent.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
  parent.fd = openBeneath(h, folder.c_str(), O_PATH | O_DIRECTORY, 0);
  if (parent.fd < 0) parent.fd = -errno;
  return parent;
}

// Runs `inside` with the entry's folder and name when the path names an entry below the home,
// else `outside`.
template <class Inside, class Outside>
int onEntry(const char* path, Inside inside, Outside outsideCall) {
  const Pin h = held();
  auto relative = relativeIn(*h, path);
  if (!relative || relative->empty()) return outside(path, outsideCall);
  auto parent = parentIn(*h, *relative);
  if (parent.fd < 0) {
    errno = -parent.fd;
    return -1;
  }
  const int rc = inside(parent.fd, parent.name.c_str());
  const int code = errno;
  ::close(parent.fd);
  errno = code;
  return rc;
}

}  // namespace

void HomeFolder::hold(const std::string& home, int fd) {
  lookWhetherWalkAsked();
  std::lock_guard lock(holdMutex());
  install(withoutTrailingSlashes(home), fd, true);
}

std::optional<std::string> HomeFolder::relative(std::string_view path, bool evenIfNotThere) {
  const Pin h = held();
  return evenIfNotThere ? belowHome(*h, path) : relativeIn(*h, path);
}

bool HomeFolder::holdsFile(const char* name) {
  const Pin h = held();
  struct stat info {};
  return h->fd >= 0 && ::fstatat(h->fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

int HomeFolder::refusal(int fd) noexcept {
  const Held* h = current.load(std::memory_order_acquire);
  return h && h->fd >= 0 ? refusalOf(*h, fd) : 0;
}

std::string HomeFolder::describeRefusal(int code) {
  switch (code) {
    case ELOOP:
      return "it is a symbolic link";
    case EXDEV:
      return "it is on another mount, not the app home's own file system";
    case EINVAL:
      return "it is not a regular file (a FIFO, a socket or a device)";
    case ESTALE:
      return "it lies in an app home this run no longer holds";
    case EPERM:
      return "another user owns it";
    case kOpenToOthers:
      return "another user can write in it";
    default:
      return std::strerror(code);
  }
}

std::string HomeFolder::describeRefusal(int code, std::string_view path) {
  std::string why = describeRefusal(code);
  const Pin h = held();
  const bool onTheWay = code == EXDEV || code == EPERM || code == kOpenToOthers;
  auto relative = onTheWay ? relativeIn(*h, path) : std::nullopt;
  if (!relative) return why;
  // The first entry on the way that is on another mount, or a folder of another user's or one
  // that others can write in: named with its owner and mode.
  std::string walked = h->home;
  int folder = h->fd;
  for (std::size_t start = 0; start < relative->size();) {
    std::size_t slash = relative->find('/', start);
    if (slash == std::string::npos) slash = relative->size();
    const std::string part = relative->substr(start, slash - start);
    start = slash + 1;
    const int next = ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (folder != h->fd) ::close(folder);
    folder = next;
    if (next < 0) break;
    walked += "/" + part;
    if (refusalOf(*h, next) != code) continue;
    if (code == EXDEV) {
      why += " (" + walked + " is a mount point)";
    } else if (struct stat info{}; ::fstat(next, &info) == 0 && S_ISDIR(info.st_mode)) {
      if (auto unsafe = HomeLocation::unsafeFolder(next, walked))
        why = unsafe->localizedDescription();
    }
    break;
  }
  if (folder >= 0 && folder != h->fd) ::close(folder);
  return why;
}

std::string HomeFolder::heldHome() { return held()->home; }

std::string HomeFolder::resolvedHome() {
  const Pin h = held();
  return h->fd >= 0 ? h->resolved : std::string();
}

int HomeFolder::open(const char* path, int flags, mode_t mode) noexcept {
  // The held home as it is: no look at the Environment, which is not async-signal-safe. Only
  // the crash recorder opens files before anything else has used the home.
  // Without allocating for a path in normal form (the crash recorder's paths are made from the
  // home's): the path below the held home's, as given.
  if (const Pin h = pinCurrent();
      h && h->fd >= 0 && HomeLocation::isPlain(path) && stillHeld(&*h, h->home)) {
    if (auto rest = belowHeld(*h, path); rest && !rest->empty())
      return openBeneath(*h, rest->data(), flags, mode);
  }
  try {
    const Pin h = held();
    if (auto relative = relativeIn(*h, path))
      return openBeneath(*h, relative->c_str(), flags, mode);
    return outside(path, [&] { return ::open(path, flags | O_CLOEXEC, mode); });
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

int HomeFolder::lstat(const char* path, struct stat* info) {
  const Pin h = held();
  auto relative = relativeIn(*h, path);
  if (relative && relative->empty()) return ::fstat(h->fd, info);
  return onEntry(
      path,
      [&](int folder, const char* name) {
        return ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW);
      },
      [&] { return ::lstat(path, info); });
}

int HomeFolder::access(const char* path, int mode) {
  return onEntry(
      path,
      [&](int folder, const char* name) {
        return ::faccessat(folder, name, mode, AT_SYMLINK_NOFOLLOW);
      },
      [&] { return ::access(path, mode); });
}

int HomeFolder::unlink(const char* path) {
  return onEntry(
      path, [&](int folder, const char* name) { return ::unlinkat(folder, name, 0); },
      [&] { return ::unlink(path); });
}

int HomeFolder::rmdir(const char* path) {
  return onEntry(
      path, [&](int folder, const char* name) { return ::unlinkat(folder, name, AT_REMOVEDIR); },
      [&] { return ::rmdir(path); });
}

int HomeFolder::mkdir(const char* path, mode_t mode) {
  return onEntry(
      path, [&](int folder, const char* name) { return ::mkdirat(folder, name, mode); },
      [&] { return ::mkdir(path, mode); });
}

int HomeFolder::chmod(const char* path, mode_t mode) {
  // Changed through a descriptor of what the open checked. One opened to be read is enough for
  // fchmod; a file the user may not read is reached as a place only, through /proc.
  int fd = open(path, O_RDONLY | O_NONBLOCK);
  const bool place = fd < 0 && errno == EACCES;
  if (place) fd = open(path, O_PATH);
  if (fd < 0) return -1;
  struct stat info {};
  int rc = ::fstat(fd, &info);
  if (rc == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    errno = EINVAL;
    rc = -1;
  }
  if (rc == 0) rc = place ? ::chmod(SelfPath(fd).text, mode) : ::fchmod(fd, mode);
  const int code = errno;
  ::close(fd);
  errno = code;
  return rc;
}

int HomeFolder::rename(const char* from, const char* to, unsigned flags) {
  const Pin h = held();
  auto source = relativeIn(*h, from);
  auto target = relativeIn(*h, to);
  if (!source && !target)
    return outside(from, [&] {
      return outside(to, [&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags); });
    });
  // Into or out of the home, or the home itself: refused.
  if (!source || !target || source->empty() || target->empty()) {
    errno = EXDEV;
    return -1;
  }
  auto sourceParent = parentIn(*h, *source);
  auto targetParent = parentIn(*h, *target);
  int rc = -1;
  int code = sourceParent.fd < 0 ? -sourceParent.fd : -targetParent.fd;
  // Only what is the app's to replace is renamed over (an exchange or an exclusive rename
  // replaces nothing).
  if (sourceParent.fd >= 0 && targetParent.fd >= 0 &&
      !(flags & (RENAME_EXCHANGE | RENAME_NOREPLACE))) {
    struct stat moved {};
    const int wrong =
        ::fstatat(sourceParent.fd, sourceParent.name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0
            ? replaceRefusal(targetParent.fd, targetParent.name, S_ISDIR(moved.st_mode))
            : 0;
    if (wrong != 0) {
      code = wrong;
      ::close(sourceParent.fd);
      ::close(targetParent.fd);
      errno = code;
      return -1;
    }
  }
  if (sourceParent.fd >= 0 && targetParent.fd >= 0) {
    rc = ::renameat2(sourceParent.fd, sourceParent.name.c_str(), targetParent.fd,
                     targetParent.name.c_str(), flags);
    code = errno;
  }
  if (sourceParent.fd >= 0) ::close(sourceParent.fd);
  if (targetParent.fd >= 0) ::close(targetParent.fd);
  errno = code;
  return rc;
}

int HomeFolder::replaceRefusal(int folder, const std::string& name, bool folderMoved) {
  struct stat there {};
  if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISLNK(there.st_mode)) return ELOOP;
  if (S_ISDIR(there.st_mode) && !folderMoved) return EISDIR;
  if (there.st_uid != ::geteuid()) return EPERM;
  return S_ISREG(there.st_mode) || S_ISDIR(there.st_mode) ? 0 : EINVAL;
}

HomeFolder::Parent HomeFolder::openParent(std::string_view path) {
  const Pin h = held();
  if (auto relative = relativeIn(*h, path); relative && !relative->empty())
    return parentIn(*h, *relative);
  Parent parent;
  if (inReleasedHome(path)) {
    parent.fd = -ESTALE;
    return parent;
  }
  std::string folder(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  parent.name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  parent.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent.fd < 0) parent.fd = -errno;
  return parent;
}

Result<std::string> HomeFolder::keepAsideAt(int folder, const std::string& name,
                                            bool replacingOlder) {
  if (replacingOlder) {
    const std::string aside = name + ".corrupt";
    struct stat older {};
    const bool free = ::fstatat(folder, aside.c_str(), &older, AT_SYMLINK_NOFOLLOW) != 0;
    // An earlier copy the app set aside (a file, a link, a FIFO of the user's) goes: a folder
    // or another user's entry there stays.
    if ((free || (!S_ISDIR(older.st_mode) && older.st_uid == ::geteuid())) &&
        ::renameat2(folder, name.c_str(), folder, aside.c_str(), free ? RENAME_NOREPLACE : 0) == 0)
      return aside;
  }
  for (int n = 1;; ++n) {
    std::string aside = name + ".corrupt" + (n == 1 ? "" : "-" + std::to_string(n));
    if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS)
      return Error::withDescription(kPOSIXErrorDomain, errno,
                                    "Cannot move aside " + name + ": " + std::strerror(errno));
    // A file system without exclusive renames: a hard link never replaces a name either.
    if (::linkat(folder, name.c_str(), folder, aside.c_str(), 0) == 0) {
      ::unlinkat(folder, name.c_str(), 0);
      return aside;
    }
    if (errno != EEXIST)
      return Error::withDescription(kPOSIXErrorDomain, errno,
                                    "Cannot move aside " + name + ": " + std::strerror(errno));
  }
}

bool HomeFolder::isReleased(std::string_view path) { return inReleasedHome(path); }

bool HomeFolder::setAsideRefused(const std::string& path, int code) {
  if (code != ELOOP && code != EINVAL && code != ENXIO) return false;
  auto parent = openParent(path);
  if (parent.fd < 0) return false;
  // Only what is still not a file: a regular file in its place now stays.
  struct stat info {};
  const bool odd = ::fstatat(parent.fd, parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
  auto aside = odd ? keepAsideAt(parent.fd, parent.name, /*replacingOlder=*/true)
                   : Result<std::string>(std::string());
  ::close(parent.fd);
  if (!odd) return false;
  HomeRefusal::say("the app's file " + path + " is not used: " + describeRefusal(code) + "; " +
                   (aside ? "it is kept as " + *aside + ", and the app begins the file anew"
                          : "it could not be kept aside: " + aside.error().localizedDescription()));
  return aside.ok();
}

int HomeFolder::makePrivateFolder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0) return -1;
  // mkdir's mode passes through the umask; the folder's own descriptor sets it as asked.
  const int made = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (made < 0) return -1;
  if (::fchmod(made, 0700) != 0) return refused(made, errno);
  return made;
}

OptionalError HomeFolder::makeFolders(std::string_view relative) {
  const Pin h = held();
  const std::string shown = h->home + (relative.empty() ? "" : "/") + std::string(relative);
  auto failure = [&](int code, const std::string& why) {
    return Error::withDescription(kPOSIXErrorDomain, code,
                                  "Cannot make the folder " + shown + ": " + why);
  };
  if (h->fd < 0) return failure(ENOENT, "the app home " + h->home + " is not made");
  int folder = h->fd;
  auto closeFolder = [&] {
    if (folder != h->fd) ::close(folder);
  };
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string name(relative.substr(start, slash - start));
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    int next = -1;
    for (int attempt = 0; next < 0 && attempt < 3; ++attempt) {
      next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) break;
      if (errno == ENOENT) {
        // A folder of the app's made anew at the top of a home that was emptied meanwhile: the
        // home takes its marker back first, so that the next launch still takes it as the app's.
        if (folder == h->fd && h->claimed) (void)HomeLocation::mark(h->fd, h->home);
        if (const int made = makePrivateFolder(folder, name); made >= 0) {
          ::close(made);
        } else if (errno != EEXIST) {
          const int code = errno;
          closeFolder();
          return failure(code, std::strerror(code));
        }
        continue;
      }
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // A link (to a folder on another disk, perhaps) or a file where the app keeps its own
      // folder is the user's: it is neither followed nor moved, and the line says what to do.
      closeFolder();
      const std::string entry = h->home + "/" + std::string(relative.substr(0, slash));
      auto refusal =
          HomeRefusal::refused("the app folder", entry, S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR);
      Log::error(refusal.localizedDescription());
      return refusal;
    }
    const int code = errno;
    closeFolder();
    if (next < 0) return failure(code, std::strerror(code));
    const int wrong = refusalOf(*h, next);
    if (wrong && wrong != EPERM && wrong != kOpenToOthers) {
      // Another mount where the app keeps a folder cannot be moved aside: nothing of the app's
      // goes into it, and the line says which it is.
      ::close(next);
      const std::string entry = h->home + "/" + std::string(relative.substr(0, slash));
      Log::error("The app folder " + entry + " is not used: " + describeRefusal(wrong) +
                 "; unmount it to let the app use its folder");
      return failure(wrong, describeRefusal(wrong));
    }
    if (auto unsafe = wrong == 0 ? std::nullopt
                                 : HomeLocation::unsafeFolder(
                                       next, h->home + "/" + std::string(relative.substr(0, slash)))) {
      // Another user's folder, or one others can write in, holds nothing of the app's.
      ::close(next);
      Log::error("The app folder is not used: " + unsafe->localizedDescription());
      return unsafe;
    }
    folder = next;
  }
  closeFolder();
  return std::nullopt;
}

}  // namespace platform
