#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace platform {

// Walks of the home's folders whose cost has a bound whatever the tree holds: no deeper than
// maxDepth folders below the start (0: its own entries only) and no more than maxEntries entries
// in all. The walk holds the paths of the folders still to list, never an open folder or a
// listing per level, so a chain of any depth or a folder of any width costs it no more than its
// limits. Paths are refused as FileIO refuses them (outside the home, ".."). Thread-safe.
class FolderWalk {
 public:
  struct Limits {
    int maxDepth = 0;
    std::size_t maxEntries = 0;
  };

  // The paths of the regular files within the limits, in no particular order; symbolic links
  // are neither followed nor listed. Only the start failing to list is an error (POSIX domain).
  static Result<std::vector<std::string>> filesBelow(const std::string& folder,
                                                     const Limits& limits);
};

}  // namespace platform
