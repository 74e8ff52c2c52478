#pragma once

namespace platform {

// The standard descriptors a process starts with (0, 1 and 2). A program started with one of them
// closed would hand its number to the next file it opens, and what it prints would land in that
// file: each closed one is opened on /dev/null first.
class StandardStreams {
 public:
  // Opens each of descriptors 0 to 2 that is closed on /dev/null. Called first in main, before
  // any file is opened or thread started. Answers the closed ones as a mask (bit 1 << fd).
  static unsigned openClosedOnNull();
};

}  // namespace platform
