#pragma once

#include <signal.h>

#include <memory>

namespace platform {

// Records owed for answers already taken, and answers still to come: between an upload's start
// and the write of what its answer decided (a package removed, hits deleted), an interrupt would
// leave the upload to be sent again though the service took it or was about to. Each upload in
// flight holds a record from its start until its answer's record is written (or it ends without
// one); an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) waits for those held before it ends the
// process (ProcessSignals), so that an answer already in the socket, or one that comes within the
// wait, is read and recorded. The wait is one for the whole end: it ends kInterruptWaitSeconds
// after the first interrupt, however many follow, measured on the monotonic clock. The threads
// that write records take no interrupt (keepInterruptsOffThisThread), and a lock a record's write
// may need is taken with interrupts held off (InterruptsOff), so the wait never holds up a write
// its own thread stands in the way of. A SIGKILL cannot wait: the window it finds is the write
// itself.
class PendingRecords {
 public:
  static constexpr double kInterruptWaitSeconds = 2;

  // Held until the record is written; copies share it. Any thread.
  static std::shared_ptr<void> hold();
  // Records held now.
  static int count();
  // In the interrupt handler: waits until none is held or the end's one bound has passed.
  // Async-signal-safe.
  static void awaitFromSignalHandler();
  // The process outlived its interrupts (a handler of its own, or a test's end, returned): a
  // later interrupt has a bound of its own. Async-signal-safe.
  static void interruptOutlived();
  // Interrupts go to the process's other threads from now on: for threads that write records.
  static void keepInterruptsOffThisThread();

  // While one lives, the thread takes no interrupt (one that comes waits, or goes to another
  // thread): for holding a lock that a record's write may take.
  class InterruptsOff {
   public:
    InterruptsOff();
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

   private:
    sigset_t before_;
  };
};

}  // namespace platform
