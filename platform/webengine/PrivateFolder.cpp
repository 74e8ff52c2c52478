#include "platform/webengine/PrivateFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/webengine/ChildProcess.h"

namespace platform::webengine {

namespace {

constexpr const char* kFolderDomain = "HeadlessDisplayErrorDomain";
constexpr const char* kDisplayNote = "display";
// How often a lock is looked at again while it is waited for.
constexpr auto kLookInterval = std::chrono::milliseconds(20);
// The tries at a folder of its own before the start gives up (each lost only to a sweep that
// took a folder the moment it was made).
constexpr int kTries = 8;

using SteadyClock = std::chrono::steady_clock;

// A handle on the folder at `path`: one of this user's, reached without following a link.
int openFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether `path` still names the folder the handle holds.
bool stillAt(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes the folder's lock, trying for `waitSeconds` at most.
bool takeLock(int fd, double waitSeconds) {
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(waitSeconds));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (SteadyClock::now() >= until) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

// The display server a folder's note names: "display <number> <device> <inode> <since> <group>
// <group's start> <made the socket folder: 0 or 1>", the socket 0 0 until the server said it is
// ready, its group 0 0 until it runs. (A note of an older run ends at its start.)
std::optional<ServerMark> readNote(const std::string& folder) {
  const std::string path = folder + "/" + kDisplayNote;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 128) {
    return std::nullopt;
  }
  std::ifstream file(path);
  std::string word;
  ServerMark note;
  unsigned long long device = 0, inode = 0;
  long long since = 0, group = 0;
  int made = 0;
  if (!(file >> word >> note.number >> device >> inode) || word != kDisplayNote ||
      note.number < 0) {
    return std::nullopt;
  }
  if (file >> since && since > 0) note.since = static_cast<std::time_t>(since);
  if (file >> group >> note.groupStart >> made && group > 0) {
    note.group = static_cast<pid_t>(group);
    note.madeSocketFolder = made == 1;
  } else {
    note.groupStart = 0;
  }
  if (inode != 0)
    note.socket = SocketIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
  // A note without its server's start names the socket it saw, or nothing.
  if (!note.socket && note.since == 0) return std::nullopt;
  return note;
}

}  // namespace

Result<PrivateFolder> PrivateFolder::make(std::string_view prefix, std::size_t room) {
  std::error_code error;
  auto parent = std::filesystem::temp_directory_path(error);
  if (error) {
    const char* given = ::getenv("TMPDIR");
    return Error::withDescription(
        kFolderDomain, 3,
        "no temporary folder" +
            (given ? std::string(" (TMPDIR is ") + given + ")" : std::string()) + ": " +
            error.message());
  }
  const std::string name = std::string(prefix) + "-" + std::to_string(::getpid()) + "-XXXXXX";
  // A socket below a folder in a long temporary folder would not fit its path.
  if (room > 0 && parent.string().size() + 1 + name.size() + room > kLongestSocketPath) {
    parent = P_tmpdir;
  }
  removeAbandonedFolders(parent.string(), prefix);
  for (int i = 0; i < kTries; ++i) {
    std::string path = (parent / name).string();
    if (!::mkdtemp(path.data())) {
      return Error::withDescription(kFolderDomain, 3,
                                    "cannot make a private folder in the temporary folder " +
                                        parent.string() + ": " + std::strerror(errno));
    }
    // Another start's sweep may take a folder in the moment before its lock is: then it is that
    // sweep's to remove, and another is made.
    const int fd = openFolder(path);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillAt(fd, path)) {
      return PrivateFolder(std::move(path), fd);
    }
    if (fd >= 0) ::close(fd);
  }
  return Error::withDescription(
      kFolderDomain, 3, "cannot hold a private folder in the temporary folder " + parent.string());
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() { remove(); }

void PrivateFolder::noteDisplay(const ServerMark& server) const {
  if (handle_ < 0) return;
  const std::string note = path_ + "/" + kDisplayNote;
  const auto& socket = server.socket;
  std::ofstream(note + ".new") << kDisplayNote << ' ' << server.number << ' '
                               << static_cast<unsigned long long>(socket ? socket->device : 0)
                               << ' ' << static_cast<unsigned long long>(socket ? socket->inode : 0)
                               << ' ' << static_cast<long long>(server.since) << ' '
                               << static_cast<long long>(server.group) << ' ' << server.groupStart
                               << ' ' << (server.madeSocketFolder ? 1 : 0) << '\n';
  std::error_code ignored;
  std::filesystem::rename(note + ".new", note, ignored);
}

void PrivateFolder::remove() {
  if (handle_ < 0) return;
  if (stillAt(handle_, path_)) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ::close(std::exchange(handle_, -1));
}

bool removeAbandonedFolder(const std::string& path, double waitSeconds) {
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(waitSeconds));
  const int fd = openFolder(path);
  if (fd < 0) return false;
  bool removed = false;
  if (takeLock(fd, waitSeconds) && stillAt(fd, path)) {
    // The display's server was told to end with its owner: what is left of its group is ended.
    const auto note = readNote(path);
    const double left = std::chrono::duration<double>(until - SteadyClock::now()).count();
    if (!note || endServer(*note, 0, left)) {
      std::error_code ignored;
      removed = std::filesystem::remove_all(path, ignored) > 0 && !ignored;
    }
  }
  ::close(fd);  // lets go of the lock, after the folder went
  return removed;
}

std::vector<pid_t> writersIn(const std::string& folder, unsigned long long since) {
  constexpr std::array<std::string_view, 3> kVariables = {
      "TMPDIR=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="};
  std::vector<pid_t> writers;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    const auto facts = processFacts(pid);
    if (!facts || !facts->running || facts->owner != ::geteuid() || facts->start < since) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    bool writes = false;
    for (std::string variable; !writes && std::getline(in, variable, '\0');) {
      for (const std::string_view prefix : kVariables) {
        if (!variable.starts_with(prefix)) continue;
        const std::string_view value = std::string_view(variable).substr(prefix.size());
        writes = writes || (value.starts_with(folder) &&
                            (value.size() == folder.size() || value[folder.size()] == '/'));
      }
    }
    if (writes) writers.push_back(pid);
  }
  return writers;
}

bool waitForWriters(const std::string& folder, unsigned long long since, double waitSeconds) {
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(waitSeconds));
  for (;;) {
    const auto writers = writersIn(folder, since);
    if (writers.empty()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
    if (left.count() <= 0) return false;
    // Until one of them ends (then they are read again: one may have started another).
    std::vector<pollfd> ends;
    for (const pid_t pid : writers) {
      const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (handle >= 0) ends.push_back({handle, POLLIN, 0});
    }
    if (!ends.empty()) ::poll(ends.data(), ends.size(), static_cast<int>(left.count()));
    for (const auto& end : ends) ::close(end.fd);
  }
}

void removeAbandonedFolders(const std::string& parent, std::string_view prefix) {
  const std::string start = std::string(prefix) + "-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    if (entry.path().filename().string().starts_with(start)) {
      removeAbandonedFolder(entry.path().string());
    }
  }
}

}  // namespace platform::webengine
