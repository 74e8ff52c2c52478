#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Result.h"

namespace platform::webengine {

// Cleans up after the process however it ends (an exit, an _Exit, a crash, a kill): a watcher
// process sees the end of a pipe only this process holds, then ends a server of its own and the
// processes it was told of, and removes a folder of its own.
class EndWatch {
 public:
  // Watches for the end of this process: then `folder` is removed with all it holds. The watcher
  // ends at most Limits::current().pages.displayProcesses processes, as it starts. An empty watch
  // when the watcher cannot start.
  static EndWatch start(const std::string& folder);
  bool running() const { return pipe_ >= 0; }
  // Has the watcher kill `pid` too when this process ends. The watcher holds the process by a
  // handle of its own from then on, so a number used again meanwhile is never hit. Thread-safe.
  void endWithProcess(pid_t pid) const;
  // The same for a server, asked to end (SIGTERM) so that it cleans up after itself.
  void endServerWithProcess(pid_t pid) const;
  // Lets the watcher clean up now and waits for it.
  void finish();

 private:
  pid_t watcher_ = -1;
  int pipe_ = -1;
};

// Makes a private folder (mode 0700) for this process in the temporary folder, named
// "<prefix>-<pid>-XXXXXX", after removing those of the same prefix whose owner has ended (which a
// kill leaves before their watch runs, empty). Fails saying why when none can be made (no
// temporary folder, or one the process cannot write in).
Result<std::string> makePrivateFolder(std::string_view prefix);

// A virtual X display for a process that has none: an Xvfb child on a free display number, its
// clients admitted by a cookie of its own (no TCP listening) in a private folder. Its socket file
// is in the machine's X folder, where the sandboxed processes of the page engine find it (from
// their own network they cannot reach the server's abstract socket, and the X library here takes
// no other path); a server that is killed, at any step of its start or after, has that file
// removed by this process. The server ends
// with the process, a crash or an _Exit included: the kernel tells it when its parent goes, and
// an EndWatch removes the folder.
class HeadlessDisplay {
 public:
  // The longest wait for a server to take its display number.
  static constexpr double kStartSeconds = 10;
  // Starts the server and waits until it took its display number, at most `waitSeconds` of the
  // process's Clock (then the server is ended and the start fails, saying so).
  static Result<HeadlessDisplay> start(const std::string& program = "Xvfb",
                                       double waitSeconds = kStartSeconds);

  // ":N"
  const std::string& name() const { return name_; }
  // The cookie file clients name in XAUTHORITY.
  const std::string& authorityFile() const { return authorityFile_; }
  // The display's private folder (the cookie's), removed when the display ends.
  std::string folder() const;
  pid_t pid() const { return pid_; }
  // Whether the server has ended (killed, crashed) while this process runs; it is left for
  // stop() to reap. Any thread.
  bool ended() const;
  // Once the server has ended, removes the socket file it left in the machine's X folder: the
  // one it made, as it was made, once it said its number; before that, those made while it
  // started to which no process's socket is bound. Any thread.
  void removeWhatTheServerLeft() const;
  // Where the server keeps its socket ("" before it started).
  std::string socketFile() const;

  // Ends the server and removes its folder.
  void stop();
  // The watch that ends the server with this process.
  const EndWatch& watch() const { return watch_; }

 private:
  std::string name_;
  std::string authorityFile_;
  pid_t pid_ = -1;
  EndWatch watch_;
  // Socket files the server may have made: its own (identified: as it was made), or those made
  // in the X folder while it started, before it said its number.
  struct Socket {
    std::string path;
    dev_t device;
    ino_t inode;
    bool identified;
  };
  std::vector<Socket> sockets_;
  // Notes the socket files the watch `made` saw made.
  void noteSocketsMade(int made);
};

}  // namespace platform::webengine
