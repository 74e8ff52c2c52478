// The page sweeper (PageSweeper.h): started by the app beside its page host, with a socket on
// descriptor 3 that only the app holds. The socket's end is the app's end; the sweeper then
// removes the host's private folder, and its display's socket, once the app's lock on the folder
// is let go of (at once when the app's process is gone), and ends. After the app's own clean-up
// the app ends it; nothing is left for it to remove.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/webengine/PrivateFolder.h"

namespace {

constexpr int kSocket = 3;
// The longest wait for the app's lock to be let go of and its display's server to go: at once,
// unless the machine is busy.
constexpr double kWaitSeconds = 10;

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
  for (;;) {
    char buffer[256];
    const ssize_t n = ::read(kSocket, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the app says nothing: anything it sent is ignored
  }
  // The engine's own processes end a moment after the app and may write there meanwhile (their
  // caches): what they wrote after a removal is removed again, within the wait.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(kWaitSeconds));
  for (;;) {
    const double left =
        std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    platform::webengine::removeAbandonedFolder(folder, std::max(0.0, left));
    std::error_code error;
    if (!std::filesystem::exists(folder, error) || left <= 0) break;
    ::usleep(50'000);
  }
  return 0;
}
