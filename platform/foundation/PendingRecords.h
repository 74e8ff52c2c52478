#pragma once

#include <memory>

namespace platform {

// Records owed for answers already taken: between an upload's answer and the write of what it
// decided (a package removed, hits deleted), an interrupt would leave the upload to be sent
// again though the service took it. Each such write holds a record from the answer's arrival
// until it is written; an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) waits for those held, at most
// kInterruptWaitSeconds, before it ends the process (ProcessSignals). The threads that write
// records take no interrupt (keepInterruptsOffThisThread), so the wait never holds up its own
// writer. A SIGKILL cannot wait: the window it finds is the write itself.
class PendingRecords {
 public:
  static constexpr double kInterruptWaitSeconds = 2;

  // Held until the record is written; copies share it. Any thread.
  static std::shared_ptr<void> hold();
  // Records held now.
  static int count();
  // In the interrupt handler: waits until none is held or the bound has passed.
  // Async-signal-safe.
  static void awaitFromSignalHandler();
  // Interrupts go to the process's other threads from now on: for threads that write records.
  static void keepInterruptsOffThisThread();
};

}  // namespace platform
