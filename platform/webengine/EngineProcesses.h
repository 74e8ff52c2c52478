#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::webengine {

// The processes the page engine started under this process (its web, network and sandbox
// processes and what they started), read from /proc: each with its name, its memory and the CPU
// time it has used, as far as they could be read. A process's memory is its share of what is in
// memory (PSS: a page shared by n processes counts 1/n for each), so that the memory of the
// processes adds up to what they hold together, each shared library counted once. A reading that could not be made (the
// process gone, no descriptor left) is none, never a zero.
struct EngineProcess {
  pid_t pid = 0;
  std::string name;  // the kernel's short name ("WebKitWebProces")
  std::optional<std::size_t> memoryBytes;  // its share (PSS), else resident where no share is kept
  std::optional<double> cpuSeconds;
  // A handle on the process the readings are of (null when none could be had): a signal sent
  // through it reaches that process or none, never another that took its number since.
  std::shared_ptr<const int> handle;

  // A process that shows pages (and runs their scripts).
  bool showsPages() const;
  // Sends `signal` to the process the readings are of; false when there is no handle on it or it
  // is gone.
  bool signal(int signal) const;
};

// The engine's processes among the descendants of `root` (the processes whose names are the
// engine's or its sandbox's, and everything under them); others are left out. `root` is a child
// of this process not reaped yet; each process found is held by a handle taken while it was
// still the child of the process it was found under (so never another that took a number since).
std::vector<EngineProcess> engineProcessesUnder(pid_t root);

}  // namespace platform::webengine
