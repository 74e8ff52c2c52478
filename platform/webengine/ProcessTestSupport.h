#pragma once

// What the page engine's tests share about processes.
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace platform::webengine {

// Whether the process is gone (or a zombie nobody has reaped yet).
inline bool processEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field == "Z";
}

}  // namespace platform::webengine
