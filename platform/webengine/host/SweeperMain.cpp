// The page sweeper (PageSweeper.h): started by the app beside its page host, with a socket on
// descriptor 3 that only the app holds. The socket's end is the app's end; the sweeper then
// removes the host's private folder, and its display's socket, once the app's lock on the folder
// is let go of (at once when the app's process is gone) and no process of the engine that writes
// there is left, and ends. After the app's own clean-up the app ends it; nothing is left for it
// to remove.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/webengine/PrivateFolder.h"

namespace {

constexpr int kSocket = 3;
// The longest wait for the app's lock to be let go of, its display's server and the engine's own
// processes to go: at once, unless the machine is busy.
constexpr double kWaitSeconds = 30;

// Whether a process still runs with one of its folders (the temporary, cache or runtime folder
// the host gave the engine's processes) in `folder`: the engine's own processes end a moment
// after their host, and one still starting makes its folders there (with their parents) until
// then. Only this user's processes can be read, and only theirs can write there.
bool writersLeftIn(const std::string& folder) {
  constexpr std::array<std::string_view, 3> kVariables = {"TMPDIR=", "XDG_CACHE_HOME=",
                                                          "XDG_RUNTIME_DIR="};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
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
  for (;;) {
    char buffer[256];
    const ssize_t n = ::read(kSocket, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the app says nothing: anything it sent is ignored
  }
  // The engine's own processes end a moment after the app and may write there meanwhile (their
  // caches, the folders one still starting makes): what they wrote after a removal is removed
  // again, until the folder is gone with none of them left, within the wait.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(kWaitSeconds));
  for (;;) {
    const double left =
        std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    // Looked at before the removal: a writer that ended after it wrote nothing after it.
    const bool writers = writersLeftIn(folder);
    platform::webengine::removeAbandonedFolder(folder, std::max(0.0, left));
    std::error_code error;
    if ((!writers && !std::filesystem::exists(folder, error)) || left <= 0) break;
    ::usleep(50'000);
  }
  return 0;
}
