#pragma once

#include <sys/types.h>

#include <string>

#include "platform/foundation/Result.h"

namespace platform::webengine {

// A virtual X display for a process that has none: an Xvfb child on a free display number, its
// clients admitted by a cookie of its own (no TCP listening). The server ends with the process,
// a crash or an _Exit included: the kernel tells it when its parent goes, and a small watcher
// process that sees the process end removes the cookie.
class HeadlessDisplay {
 public:
  // Starts the server and waits (up to a few seconds) until it took its display number.
  static Result<HeadlessDisplay> start(const std::string& program = "Xvfb");

  // ":N"
  const std::string& name() const { return name_; }
  // The cookie file clients name in XAUTHORITY.
  const std::string& authorityFile() const { return authorityFile_; }
  pid_t pid() const { return pid_; }

  // Ends the server and removes its cookie.
  void stop();

 private:
  // Starts the watcher that cleans up after this process ends.
  void watchEnd(const std::string& folder);

  std::string name_;
  std::string authorityFile_;
  pid_t pid_ = -1;
  pid_t watcher_ = -1;
  int watchPipe_ = -1;
};

}  // namespace platform::webengine
