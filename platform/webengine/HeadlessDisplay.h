#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace platform::webengine {

// Where X servers keep their lock files, their sockets and the keymaps they compile.
struct DisplayFolders {
  std::string locks = "/tmp";
  std::string sockets = "/tmp/.X11-unix";
  // The server compiles its keymap into the first of these it may write in, and removes it once
  // read (one killed meanwhile leaves it).
  std::vector<std::string> keymaps = {"/var/lib/xkb", "/tmp"};
};

// Which file a display's socket is.
struct SocketIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const SocketIdentity&) const = default;
};
// The identity of display `number`'s socket as it is now; nullopt when there is none. Taken
// while a server of ours runs on that display, it names the socket that server made.
std::optional<SocketIdentity> displaySocketIdentity(int number, const DisplayFolders& folders = {});

// A display number nothing of this machine uses (no lock, no socket file, no socket in the
// abstract namespace), picked at random so that starts at the same moment pick different ones;
// nullopt when none was found.
std::optional<int> freeDisplayNumber(const DisplayFolders& folders = {});

// What became of a display's socket asked to be removed.
enum class SocketFate {
  Removed,   // it was the server's and nobody listened on it
  Listened,  // it is the server's, and a server still listens on it
  Other,     // there is none, or another's
};
// Removes what a server of ours on display `number`, started at `since` (wall clock seconds),
// left in the machine's folders: its socket where nobody listens on it and it is still the file
// `socket` taken while the server ran (a server ended before it said it was ready: a socket of
// this user's made since it started), and the keymap it compiled for that display (a file of this
// user's made since). A server that ends on its own removes them itself.
SocketFate removeDisplayFiles(int number, std::optional<SocketIdentity> socket, std::time_t since,
                              const DisplayFolders& folders = {});

// A virtual X display for a process that has none: an Xvfb child of this process on a free
// display number this object picks, its clients admitted by a cookie of its own (no TCP listening)
// kept in a folder the caller gives. Its socket file is in the machine's X folder, where the
// sandboxed processes of the page engine find it. Everything this object knows of the server
// comes from what it started: its process (a handle taken before anything could reap it), the
// number it was given (known before it runs, so that what it makes is found however early it
// ends), and the word on a pipe of this object's that it is ready on that number. The server runs
// in a process group of its own (no terminal's signal reaches it) and the kernel tells it to end
// (SIGTERM, on which it removes its own socket and lock) when the thread that started it ends;
// this object ends it, reaps it and removes its socket when it is destroyed or ended. Not
// copyable; one thread at a time.
class HeadlessDisplay {
 public:
  // The longest wait for a server to take its display number.
  static constexpr double kStartSeconds = 10;

  // Starts the server without waiting for it; `poll` says when it is ready. `chosen` hears the
  // display's number and the server's start (wall clock seconds) before the server runs.
  static Result<HeadlessDisplay> launch(
      const std::string& folder, const std::string& program = "Xvfb",
      const std::function<void(int number, std::time_t since)>& chosen = nullptr);
  // Starts the server and waits until it took its display number, at most `waitSeconds` of the
  // process's Clock (then the server is ended and the start fails, saying so). `started` hears
  // the server's process as soon as it runs.
  static Result<HeadlessDisplay> start(const std::string& folder, double waitSeconds,
                                       const std::function<void(pid_t)>& started = nullptr,
                                       const std::string& program = "Xvfb");

  HeadlessDisplay(HeadlessDisplay&& other) noexcept;
  HeadlessDisplay& operator=(HeadlessDisplay&& other) noexcept;
  HeadlessDisplay(const HeadlessDisplay&) = delete;
  HeadlessDisplay& operator=(const HeadlessDisplay&) = delete;
  ~HeadlessDisplay();

  enum class Progress { Waiting, Started, Failed };
  // Reads what the server said so far, without waiting: Started once it said it is ready on its
  // number (its socket is then the one it made), Failed once it ended or said anything else.
  Progress poll();
  // A descriptor that turns readable when poll has something new to read (-1 once it has not).
  int answerHandle() const { return answer_; }

  // ":N", from the launch on.
  const std::string& name() const { return name_; }
  int number() const { return number_; }
  // When it was started (wall clock seconds).
  std::time_t startedAt() const { return startedAt_; }
  // The socket the server made, taken as it said its number.
  std::optional<SocketIdentity> socket() const { return socket_; }
  // The cookie file clients name in XAUTHORITY.
  const std::string& authorityFile() const { return authorityFile_; }
  pid_t pid() const { return pid_; }
  // A handle (pidfd) on the server, -1 once it ended; this object's own.
  int handle() const { return handle_; }
  // Sends `signal` to the server (never another process that took its number); tests use it.
  bool signal(int signal) const;

  // Ends the server (killed, a stopped one too), reaps it within `waitSeconds`, and removes what
  // it left in the machine's folders: its socket, and its lock where the lock names it. A server
  // that did not go in time (the machine stuck) is left to the kernel, its files to the folder's
  // sweep.
  void end(double waitSeconds = 2);

 private:
  HeadlessDisplay() = default;
  std::string name_;
  int number_ = -1;
  bool ready_ = false;
  std::optional<SocketIdentity> socket_;
  std::string authorityFile_;
  std::string said_;
  std::time_t startedAt_ = 0;
  pid_t pid_ = -1;
  int handle_ = -1;  // a pidfd on the server
  int answer_ = -1;  // the read end of its display-number pipe
};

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
