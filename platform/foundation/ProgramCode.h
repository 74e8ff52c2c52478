#pragma once

namespace platform {

// The program's own machine code, as the loader mapped it.
class ProgramCode {
 public:
  // Maps all of the program's code into the process in one call. The kernel otherwise maps code
  // as it first runs, one page fault for each 64 KiB window of it; a process about to run code
  // from most of the program (the app's launch does) spends far less mapping it at once. Done
  // once a process. False when the kernel cannot (the code then faults in as it runs).
  static bool mapAll();
};

}  // namespace platform
