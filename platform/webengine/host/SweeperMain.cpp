// The page sweeper (PageSweeper.h): started by the app beside its page host, with a socket on
// descriptor 3 that only the app holds, and the interrupts blocked. The socket's end is the app's
// end; the sweeper then waits for the processes the app handed it over that socket (the
// display's server, which ends with the app and removes its own socket, or is ended here), and
// removes the host's private folder, and its display's socket, once the app's lock on the folder
// is let go of (at once when the app's process is gone) and no process of the engine that writes
// there is left, and ends. After the app's own clean-up the app ends it; nothing is left for it
// to remove.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webengine/PrivateFolder.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kSocket = 3;
// The longest wait for the app's lock to be let go of, its display's server and the engine's own
// processes to go: at once, unless the machine is busy.
constexpr double kWaitSeconds = 30;
// How long a process handed over may take to end on its own before it is ended.
constexpr double kOwnEndSeconds = 3;
// The most processes kept from the app's word (it hands over one: its display's server).
constexpr std::size_t kMostWatched = 8;

double secondsUntil(SteadyClock::time_point until) {
  return std::max(0.0, std::chrono::duration<double>(until - SteadyClock::now()).count());
}

// Whether the descriptor is a handle on a process (a pidfd).
bool isProcessHandle(int fd) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return !error && target == "anon_inode:[pidfd]";
}

// Whether the process the handle holds ended within `seconds`.
bool endedWithin(int handle, double seconds) {
  pollfd gone{handle, POLLIN, 0};
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(seconds));
  for (;;) {
    const int ready = ::poll(&gone, 1, static_cast<int>(secondsUntil(until) * 1000));
    if (ready == 1) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Reads the app's socket until it ends (the app's end), keeping the process handles it hands
// over; any other word of the app's is ignored.
std::vector<int> readUntilTheAppEnds() {
  std::vector<int> watched;
  for (;;) {
    char buffer[256];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostWatched)];
    iovec data{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(kSocket, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); n > 0 && c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (watched.size() < kMostWatched && isProcessHandle(fd)) {
          watched.push_back(fd);
        } else {
          ::close(fd);
        }
      }
    }
    if (n <= 0) return watched;
  }
}

// When a process started (clock ticks after the machine's), from its stat; 0 when unreadable.
unsigned long long startOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name = text.rfind(')');
  if (name == std::string::npos) return 0;
  // The fields after the name, from the third on; the start is the 22nd.
  std::istringstream fields(text.substr(name + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

// Whether a process still runs with one of its folders (the temporary, cache or runtime folder
// the host gave the engine's processes) in `folder`: the engine's own processes end a moment
// after their host, and one still starting makes its folders there (with their parents) until
// then. Only processes of this user's started since this sweeper (which starts before the host
// does) can be the engine's: any other is none of its business, whatever its environment says.
bool writersLeftIn(const std::string& folder, unsigned long long since) {
  constexpr std::array<std::string_view, 3> kVariables = {"TMPDIR=", "XDG_CACHE_HOME=",
                                                          "XDG_RUNTIME_DIR="};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid() ||
        startOf(name) < since) {
      continue;
    }
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(in, variable, '\0');) {
      for (const std::string_view prefix : kVariables) {
        if (!variable.starts_with(prefix)) continue;
        const std::string_view value = std::string_view(variable).substr(prefix.size());
        if (value.starts_with(folder) &&
            (value.size() == folder.size() || value[folder.size()] == '/')) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

// zorvik-pagesweeper <the host's private folder>
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  // Started by the app, or it does nothing: a socket to hear from, and a page host's folder.
  struct stat channel {};
  if (::fstat(kSocket, &channel) != 0 || !S_ISSOCK(channel.st_mode) ||
      !std::filesystem::path(folder).filename().string().starts_with(
          std::string(platform::webengine::kPageHostFolderPrefix) + "-")) {
    return 2;
  }
  const unsigned long long since = startOf(std::to_string(::getpid()));
  const std::vector<int> watched = readUntilTheAppEnds();
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(kWaitSeconds));
  // What a process handed over made is removed once it can make nothing more.
  for (const int process : watched) {
    if (endedWithin(process, std::min(kOwnEndSeconds, secondsUntil(until)))) continue;
    ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    endedWithin(process, secondsUntil(until));
  }
  // The engine's own processes end a moment after the app and may write there meanwhile (their
  // caches, the folders one still starting makes): what they wrote after a removal is removed
  // again, until the folder is gone with none of them left, within the wait.
  for (;;) {
    const double left = secondsUntil(until);
    // Looked at before the removal: a writer that ended after it wrote nothing after it.
    const bool writers = writersLeftIn(folder, since);
    platform::webengine::removeAbandonedFolder(folder, left);
    std::error_code error;
    if ((!writers && !std::filesystem::exists(folder, error)) || left <= 0) break;
    ::usleep(50'000);
  }
  return 0;
}
