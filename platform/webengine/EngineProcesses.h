#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::webengine {

// The processes the page engine started under this process (its web, network and sandbox
// processes and what they started), read from /proc: each with its name, resident memory and the
// CPU time it has used.
struct EngineProcess {
  pid_t pid = 0;
  std::string name;  // the kernel's short name ("WebKitWebProces")
  std::size_t residentBytes = 0;
  double cpuSeconds = 0;

  // A process that shows pages (and runs their scripts).
  bool showsPages() const;
};

// The engine's processes among the descendants of `root` (the processes whose names are the
// engine's or its sandbox's, and everything under them); others are left out.
std::vector<EngineProcess> engineProcessesUnder(pid_t root);

}  // namespace platform::webengine
