#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace platform::webengine {

// Makes a private folder (mode 0700) for this process in the temporary folder, named
// "<prefix>-<pid>-XXXXXX", after removing those of the same prefix whose owner has ended (a
// process killed before it could remove its own). Fails saying why when none can be made (no
// temporary folder, or one the process cannot write in).
Result<std::string> makePrivateFolder(std::string_view prefix);
// The prefix of the page host's private folders.
inline constexpr std::string_view kPageHostFolderPrefix = "zorvik-pages";

// A virtual X display for a process that has none: an Xvfb child on a free display number, its
// clients admitted by a cookie of its own (no TCP listening) kept in a folder the caller gives.
// Its socket file is in the machine's X folder, where the sandboxed processes of the page engine
// find it. The server stays in this process's group, so that whoever ends the group ends it too,
// and the kernel ends it when this process goes; what it leaves in the machine's folders is
// removed by removeWhatTheServerLeft, called by whoever ended it.
class HeadlessDisplay {
 public:
  // The longest wait for a server to take its display number.
  static constexpr double kStartSeconds = 10;
  // Starts the server and waits until it took its display number, at most `waitSeconds` of the
  // process's Clock (then the server is ended and the start fails, saying so). `started` hears
  // the server's process as soon as it runs.
  static Result<HeadlessDisplay> start(const std::string& folder, double waitSeconds,
                                       const std::function<void(pid_t)>& started = nullptr,
                                       const std::string& program = "Xvfb");

  // ":N"
  const std::string& name() const { return name_; }
  // The cookie file clients name in XAUTHORITY.
  const std::string& authorityFile() const { return authorityFile_; }
  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  std::string authorityFile_;
  pid_t pid_ = -1;
};

// Where X servers keep their lock files and their sockets.
struct DisplayFolders {
  std::string locks = "/tmp";
  std::string sockets = "/tmp/.X11-unix";
};

// Which file a display's socket is.
struct SocketIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};
// The identity of display `number`'s socket as it is now; nullopt when there is none. Taken
// while a server of ours runs on that display, it names the socket that server made.
std::optional<SocketIdentity> displaySocketIdentity(int number, const DisplayFolders& folders = {});

// Removes what the X server `server`, which has ended, left in the machine's shared folders: the
// lock file of display `display` (or, when its number was never said, of any display) and that
// display's socket, where the lock file names the server, and was made at `since` or later (wall
// clock seconds); and, for a server that writes no lock, the display's socket where it is still
// the file `socket` taken while the server ran. A lock naming another process, and any other
// socket, stays: it is another server's, of this machine or of another namespace sharing the
// folders.
void removeWhatTheServerLeft(pid_t server, std::optional<int> display, std::time_t since,
                             std::optional<SocketIdentity> socket = std::nullopt,
                             const DisplayFolders& folders = {});

}  // namespace platform::webengine
