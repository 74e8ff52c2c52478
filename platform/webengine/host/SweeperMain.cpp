// The page sweeper: removes what a page host leaves in the machine's folders when the app that
// started the host ends without cleaning up after it (killed outright, or crashed: the host and its
// display's server end with it, and nobody removes their files). The app starts it beside the host,
// in a session of its own, so that whatever ends the app (its terminal, its process group)
// leaves it to finish, and tells it on descriptor 3 what the host runs:
//
//   "server <pid>\n"    the display's server, as soon as it runs
//   "display <n>\n"     the number of the display it took
//
// The end of that socket is the app's end, or the app's own clean-up done. It then waits (a
// while at most) for the server to go, removes the server's lock and socket where the lock names
// that server (or the socket, where it is still the file it was when the display was named), and
// the host's private folder, and ends. After the app's own clean-up nothing is
// left for it to remove.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webengine/HeadlessDisplay.h"

namespace {

constexpr int kSocket = 3;
// The server ends with the host, which ends with the app: at once, unless the machine is busy.
constexpr int kServerEndMilliseconds = 10'000;

// The number after `word` in the line, from 0 to INT32_MAX; nullopt for any other line.
std::optional<long> numberAfter(std::string_view line, std::string_view word) {
  if (!line.starts_with(word)) return std::nullopt;
  line.remove_prefix(word.size());
  long value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || end != line.data() + line.size() || value < 0 || value > INT32_MAX)
    return std::nullopt;
  return value;
}

}  // namespace

// zorvik-pagesweeper <the host's private folder> <when the host started, in seconds since 1970>
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string folder = argv[1];
  const std::time_t since = std::strtoll(argv[2], nullptr, 10);
  // Started by the app, or it does nothing: a socket to hear from, and a page host's folder.
  struct stat channel {};
  if (::fstat(kSocket, &channel) != 0 || !S_ISSOCK(channel.st_mode) ||
      !std::filesystem::path(folder).filename().string().starts_with(
          std::string(platform::webengine::kPageHostFolderPrefix) + "-")) {
    return 2;
  }
  pid_t server = 0;
  int serverHandle = -1;
  std::optional<int> display;
  std::optional<platform::webengine::SocketIdentity> socket;
  std::string pending;
  for (;;) {
    char buffer[256];
    const ssize_t n = ::read(kSocket, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
         pending.erase(0, end + 1)) {
      const std::string_view line(pending.data(), end);
      if (auto pid = numberAfter(line, "server "); pid && *pid > 0 && server == 0) {
        server = static_cast<pid_t>(*pid);
        // The server is the host's child, not reaped while the host waits for its number: the
        // handle holds that very process.
        serverHandle = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
      } else if (auto number = numberAfter(line, "display "); number && server > 0) {
        // Told once the host is ready: the server runs, and the socket is the one it made.
        display = static_cast<int>(*number);
        socket = platform::webengine::displaySocketIdentity(*display);
      }
    }
    if (pending.size() > 4096) return 3;  // not the app's words
  }
  if (serverHandle >= 0) {
    pollfd gone{serverHandle, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&gone, 1, kServerEndMilliseconds)) < 0 && errno == EINTR) {
    }
    if (ready == 1) platform::webengine::removeWhatTheServerLeft(server, display, since, socket);
  }
  // Only a folder of this user's, never through a link.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
