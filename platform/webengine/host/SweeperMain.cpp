// The page sweeper (PageSweeper.h): started by the app beside its page host, with a socket on
// descriptor 3 that only the app holds, and the interrupts blocked. The socket's end is the app's
// end; the sweeper then ends the display's server the folder's note names (its whole group) and
// removes the host's private folder, and what the display made, once the app's lock on the folder
// is let go of (at once when the app's process is gone) and no process of the engine that writes
// there is left, and ends. After the app's own clean-up the app ends it; nothing is left for it
// to remove.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/webengine/ChildProcess.h"
#include "platform/webengine/PrivateFolder.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kSocket = 3;
// The longest wait for the app's lock to be let go of, its display's server and the engine's own
// processes to go: at once, unless the machine is busy.
constexpr double kWaitSeconds = 30;

double secondsUntil(SteadyClock::time_point until) {
  return std::max(0.0, std::chrono::duration<double>(until - SteadyClock::now()).count());
}

// Waits until the app's socket ends (the app's end); any word of the app's is ignored.
void waitUntilTheAppEnds() {
  char buffer[256];
  ssize_t n;
  while ((n = ::read(kSocket, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
  }
}

// When a process started (clock ticks after the machine's); 0 when unreadable.
unsigned long long startOf(pid_t pid) {
  const auto facts = platform::webengine::processFacts(pid);
  return facts ? facts->start : 0;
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
  const unsigned long long since = startOf(::getpid());
  waitUntilTheAppEnds();
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(kWaitSeconds));
  // The engine's own processes end a moment after the app and may write there meanwhile (their
  // caches, the folders one still starting makes): what they wrote after a removal is removed
  // again, until the folder is gone with none of them left, within the wait.
  for (;;) {
    const double left = secondsUntil(until);
    // Looked at before the removal: a writer that ended after it wrote nothing after it.
    const bool writers = !platform::webengine::writersIn(folder, since).empty();
    platform::webengine::removeAbandonedFolder(folder, left);
    std::error_code error;
    if ((!writers && !std::filesystem::exists(folder, error)) || left <= 0) break;
    ::usleep(50'000);
  }
  return 0;
}
