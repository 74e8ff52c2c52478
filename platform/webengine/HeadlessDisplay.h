#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The number of a display of this machine named `name` (":N", ":N.S", "unix:N"); nullopt for
// one reached over the network, or no display name.
std::optional<int> localDisplayNumber(std::string_view name);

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
// left in the machine's folders: its socket where nobody listens on it and it is the file
// `socket` taken while the server ran or a socket of this user's made since it started (by a
// server ended before it said it was ready, or one that made it again), and the keymap it
// compiled for that display (a file of this user's made since). A server that ends on its own
// removes them itself.
SocketFate removeDisplayFiles(int number, std::optional<SocketIdentity> socket, std::time_t since,
                              const DisplayFolders& folders = {});

// What is known of a display server of ours, from its launch on: enough for whoever outlives the
// app to end it and remove what it made.
struct ServerMark {
  int number = -1;
  std::time_t since = 0;  // its start (wall clock seconds)
  // The socket the server made, taken as it said its number.
  std::optional<SocketIdentity> socket;
  // Its process group (its leader: the server, or a wrapper that started it), and the leader's
  // start (ProcessFacts::start); 0 until it runs.
  pid_t group = 0;
  unsigned long long groupStart = 0;
  // The machine's socket folder was not there at its launch: the server made it.
  bool madeSocketFolder = false;
};

// Ends the server's whole group (the server, a wrapper, its keymap shell and compiler), at once
// or after `graceSeconds` for it to end on its own, and once the last of them ended (within
// `waitSeconds`) removes what they made: the display's socket and keymap (removeDisplayFiles), a
// lock naming the leader, and the socket folder where the server made it and it is empty. False,
// and nothing removed, while some still run.
bool endServer(const ServerMark& server, double graceSeconds, double waitSeconds,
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
// this object ends it (its whole group), reaps it and removes what it made when it is destroyed or
// ended. It starts no server where the machine's socket folder is another user's, or no folder:
// one of its own would bind there. Not copyable; one thread at a time.
class HeadlessDisplay {
 public:
  // The longest wait for a server to take its display number.
  static constexpr double kStartSeconds = 10;

  // Starts the server without waiting for it; `poll` says when it is ready. `noted` hears what
  // is known of it before it runs (its number, its start, whether it makes the socket folder),
  // then again once it runs (its group).
  static Result<HeadlessDisplay> launch(
      const std::string& folder, const std::string& program = "Xvfb",
      const std::function<void(const ServerMark&)>& noted = nullptr,
      const DisplayFolders& folders = {});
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
  // number and its socket is in the socket folder (then the one it made), Failed once it ended,
  // said anything else or made no socket there (failure() says which).
  Progress poll();
  const std::string& failure() const { return failure_; }
  // A descriptor that turns readable when poll has something new to read (-1 once it has not).
  int answerHandle() const { return answer_; }

  // ":N", from the launch on.
  const std::string& name() const { return name_; }
  int number() const { return mark_.number; }
  // What is known of the server so far.
  const ServerMark& mark() const { return mark_; }
  // The cookie file clients name in XAUTHORITY.
  const std::string& authorityFile() const { return authorityFile_; }
  pid_t pid() const { return pid_; }
  // Sends `signal` to the server (never another process that took its number); tests use it.
  bool signal(int signal) const;

  // Ends the server's group (killed, a stopped one too), reaps it within `waitSeconds`, and
  // removes what it left in the machine's folders (endServer). A group that did not go in time
  // (the machine stuck) is left to the kernel, its files to the folder's sweep.
  void end(double waitSeconds = 2);

 private:
  HeadlessDisplay() = default;
  std::string name_;
  ServerMark mark_;
  DisplayFolders folders_;
  bool ready_ = false;
  std::string failure_;
  std::string authorityFile_;
  std::string said_;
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
