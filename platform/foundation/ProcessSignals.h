#pragma once

#include <setjmp.h>
#include <signal.h>

namespace platform {

// The one owner of the process's signal handlers. No other code of the product installs,
// replaces or restores a signal action: the parts that act on a signal register a role here, and
// one handler, installed once for every signal below, runs the roles in a fixed order.
//
// The signals and what their handler runs, in this order:
// - a fault (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP): the calling thread's
//   FaultRecovery point when one is open and the signal is a SIGSEGV or SIGBUS raised by a memory
//   access (the handler jumps there and runs nothing else); else the install guard, then the crash
//   recorder, then the process ends: every fault signal gets back the action it had before the
//   owner (the default one, as a rule) and the fault runs again or the signal is sent again, so
//   that it ends the process through that action;
// - an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the install guard, then the interrupt role,
//   then a bounded wait for the uploads in flight and the records of their answers (PendingRecords:
//   one bound for the whole end, whatever interrupts follow the first), then the action
//   the first interrupt had before the owner: a handler found then is called; the default action
//   ends the process by that signal (interrupts that come while one is handled only share its
//   wait: Ctrl-C then SIGTERM ends by SIGINT);
// - the capture signal (captureSignal()): the thread-capture role alone.
// A signal that was ignored when the handlers were installed (nohup's SIGHUP, say) is left
// ignored: its handler is never installed, and no role sees it. The capture signal is reserved for
// the product and always installed.
//
// Roles are plain functions that run in a signal handler: they allocate nothing, take no lock and
// call only async-signal-safe functions; the handler keeps errno for the code it interrupted. A
// role may not return (the crash recorder's second faulting thread waits for the process to end).
// Setting a role is a single atomic store: any thread may do it at any time.
class ProcessSignals {
 public:
  enum class Role {
    kInstallGuard,   // faults and interrupts, first
    kCrashRecorder,  // faults, after the install guard
    kInterrupt,      // interrupts, after the install guard
    kThreadCapture,  // the capture signal
  };
  using Handler = void (*)(int signal, siginfo_t* info, void* context);

  // Installs the handlers, once for the process; later calls do nothing. The command calls it
  // first thing on its main thread, before any other thread starts; setting a role or opening a
  // FaultRecovery calls it too, so that a program that never called it still has them.
  static void install();

  // Sets the role's handler (null: the role is left out). Installs the handlers first.
  static void setRole(Role role, Handler handler);

  // The real-time signal the thread-capture role answers.
  static int captureSignal();
  // Whether the signal is one of the faults, or one of the interrupts, listed above. Safe in a
  // signal handler.
  static bool isFault(int signal);
  static bool isInterrupt(int signal);
  // The interrupts listed above, as a set (for a thread that takes none of them).
  static sigset_t interrupts();
  // In a child about to exec: every signal's disposition back to the default and none blocked,
  // as a program expects to start, whatever this process ignores or blocks (a launcher may leave
  // SIGCHLD ignored, which keeps a display server from running its helpers). Touches nothing of
  // this process's own. With `keepInterruptsBlocked`, the interrupts stay blocked through the
  // exec (a child that must not be ended by one sent to its parent's group, blocked in the parent
  // before the fork). Async-signal-safe.
  static void resetForExec(bool keepInterruptsBlocked = false);

  // Whether the owner's handler is `signal`'s action now and runs `role` for it (set, and a
  // signal of the role's kind).
  static bool runs(Role role, int signal);
  // The function `signal`'s action calls now: null for the default action, an ignored signal or
  // one that cannot be read. For naming a handler that is not the owner's.
  static const void* currentHandler(int signal);

  // While one lives, `role` is `handler` (null: left out); the role it had comes back after.
  class RoleScope {
   public:
    RoleScope(Role role, Handler handler);
    ~RoleScope();
    RoleScope(const RoleScope&) = delete;
    RoleScope& operator=(const RoleScope&) = delete;

   private:
    const Role role_;
    const Handler before_;
  };

  // While one lives on a thread, a fault of that thread by a memory access (SIGSEGV, SIGBUS)
  // returns to `point` with siglongjmp(*point, 1) instead of taking its course: for code that must
  // read memory it cannot check first (a stack walk through a stack a crash damaged). Opened
  // before `point` is set with sigsetjmp(*point, 1), in the same frame; made and ended on one
  // thread; scopes nest.
  class FaultRecovery {
   public:
    explicit FaultRecovery(sigjmp_buf* point);
    ~FaultRecovery();
    FaultRecovery(const FaultRecovery&) = delete;
    FaultRecovery& operator=(const FaultRecovery&) = delete;

   private:
    sigjmp_buf* const outer_;
  };

  // While one lives, `signal` (a fault or an interrupt) ends in `handler`, which returns, in place
  // of the action it had before the owner; the roles still run before it. Tests raise fatal
  // signals in their own process with it.
  class EndScope {
   public:
    EndScope(int signal, void (*handler)(int));
    ~EndScope();
    EndScope(const EndScope&) = delete;
    EndScope& operator=(const EndScope&) = delete;

   private:
    const int signal_;
    void (*const before_)(int);
  };
};

}  // namespace platform
