#pragma once

#include <sys/types.h>

#include <string>

namespace platform::webengine {

// The page sweeper: a child of the app's in a session of its own, so that whatever ends the app
// (killed outright, crashed, its terminal or its process group signalled) leaves it to end the
// display's server the folder's note names (its whole group) and remove the host's private folder
// and what the display made (removeAbandonedFolder) once the app's lock on the folder is let go
// of, and again until none of the engine's processes that write there is left. It hears the app's end as the end of a socket only the app holds. It takes none of the
// interrupts (SIGTERM, SIGHUP, SIGINT, SIGQUIT: blocked for good): a session's end or a stop of the service
// signals every process of the app's at once, the sweeper too, and it is the one that cleans up
// after the others. The app ends it at every end of its own, after its own clean-up (a stopped
// sweeper too): no process of the app's outlives an end the app saw. Not copyable; one thread at
// a time (started on the main thread, ended by whoever cleans up after the engine).
class PageSweeper {
 public:
  // Starts the sweeper for `folder`; one that could not start does nothing (the folder is then
  // removed by the sweep of the next start that finds its lock let go of).
  static PageSweeper start(const std::string& folder);

  PageSweeper() = default;
  PageSweeper(PageSweeper&& other) noexcept;
  PageSweeper& operator=(PageSweeper&& other) noexcept;
  PageSweeper(const PageSweeper&) = delete;
  PageSweeper& operator=(const PageSweeper&) = delete;
  ~PageSweeper() { end(); }

  pid_t pid() const { return pid_; }
  // Ends the sweeper and reaps it, waiting `waitSeconds` at most for it to go.
  void end(double waitSeconds = 2);

 private:
  pid_t pid_ = -1;
  int handle_ = -1;  // a pidfd on it
  int socket_ = -1;  // its end is the app's end
};

// In a child about to run `argv`: `channel` becomes its descriptor 3, its standard ones
// /dev/null, and nothing else stays open; every signal has its default action, and none is
// blocked but the interrupts when `ignoreInterrupts` (they then never reach it, provided they
// were blocked in the thread that forked it). Async-signal-safe.
[[noreturn]] void execWithChannel(int channel, const char* const argv[],
                                  bool ignoreInterrupts = false);

// One of the engine's programs: beside this executable, else where the build put it.
std::string engineProgram(const char* name, const char* built);

}  // namespace platform::webengine
