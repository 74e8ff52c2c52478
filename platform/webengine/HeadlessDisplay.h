#pragma once

#include <sys/types.h>

#include <string>

#include "platform/foundation/Result.h"

namespace platform::webengine {

// A virtual X display for a process that has none: an Xvfb child on a free display number, its
// clients admitted by a cookie of its own (no TCP listening). The child dies with the process,
// a crash included (it is told to by the kernel when its parent goes), and ends at exit.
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
  std::string name_;
  std::string authorityFile_;
  pid_t pid_ = -1;
};

}  // namespace platform::webengine
