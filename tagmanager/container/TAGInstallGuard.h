#pragma once

// Tells what ended a launch while a container was being installed: a fault in the container's own
// evaluation, an interrupt, or something that left no word.
//
// While a container installs, a mark lies beside it (TAGResourceStorageImpl writes it) and an
// Installing scope holds the mark open. The guard's role in the process's signal handler
// (platform::ProcessSignals, set with the first Installing scope) rewrites the mark's state byte
// in place, with one pwrite, before the crash recorder's or the interrupt's role and before the
// signal takes its usual course:
// - a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on the thread that is installing makes it
//   kFaulted: the container's own evaluation ended the launch; unless an allocation of that
//   thread was refused during the install (operator new found no memory: the process's new
//   handler, set with the first Installing scope, notes it), when the machine ended it and the
//   mark says kInterrupted;
// - an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT), or a fault signal another process sent
//   (kill -SEGV), makes every open mark kInterrupted: the user or another program ended it (one
//   ignored at the start, as nohup's SIGHUP, stays ignored and marks nothing).
// An install that stops on purpose (its container closed, at the end of a command or at its
// deadline) makes its own mark kStopped before it lets go of it. A mark left kInstalling ended a
// launch without a word (SIGKILL, which no handler sees, a fault on another thread, a machine
// that stopped). So a container is set aside only when it faulted, or when it ended
// kEndedLaunchesToRefuse launches in a row without a word; an interrupted or stopped launch is
// not counted, and breaks the row.
// The role allocates nothing and calls only pwrite and syscall.

#include <cstddef>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/ProcessSignals.h"

class TAGInstallGuard {
 public:
  static constexpr char kInstalling = 'I';
  static constexpr char kFaulted = 'F';
  static constexpr char kInterrupted = 'X';
  static constexpr char kStopped = 'S';
  static constexpr unsigned kEndedLaunchesToRefuse = 3;
  // The most installs at once that the handlers see (one a container being installed).
  static constexpr std::size_t kSlots = 16;

  // What a mark holds: its state byte first (rewritten in place), then how many launches in a row
  // ended without a word while this container installed, then the digest of the container.
  struct Mark {
    char state = kInstalling;
    unsigned endedLaunches = 0;
    platform::Data digest;

    platform::Data encoded() const;
    // Nothing for bytes that are not a mark.
    static std::optional<Mark> decode(const platform::Data& bytes);
  };

  // What the launch that left the mark says of its container.
  struct Verdict {
    // Whether the container is set aside (saved) or refused (fetched).
    bool refused = false;
    // The launches in a row it ended without a word, this one's included: the count the next
    // mark carries.
    unsigned endedLaunches = 0;
    // Why it is refused, for the log.
    const char* reason = "";
  };
  static Verdict verdict(const Mark& mark);

  // While one lives, the signal goes on from the guard's role to `handler` in place of the
  // action it had before: tests raise signals in their own process with it.
  class ChainScope {
   public:
    ChainScope(int signal, void (*handler)(int)) : end_(signal, handler) {}

   private:
    platform::ProcessSignals::EndScope end_;
  };

  // While it lives, the open mark `fd` (owned, closed at the end) stands for an install on the
  // calling thread. Made and ended on that thread. A slot-less scope (more than kSlots installs at
  // once) guards nothing: its launch counts as one that ended without a word.
  class Installing {
   public:
    explicit Installing(int fd);
    ~Installing();
    Installing(const Installing&) = delete;
    Installing& operator=(const Installing&) = delete;
    // Rewrites the mark's state in place (one pwrite, as the handlers do): the install says how
    // it ended before the scope ends.
    void setState(char state);
    // Whether an allocation of the installing thread was refused since the scope began.
    bool starved() const;

   private:
    int slot_ = -1;
    int fd_ = -1;
    // The stack the handlers run on when this thread had none (a fault may be a deep stack's).
    void* altStack_ = nullptr;
  };
};
