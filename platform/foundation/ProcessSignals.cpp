#include "platform/foundation/ProcessSignals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/foundation/PendingRecords.h"

namespace platform {

namespace {

using Role = ProcessSignals::Role;
using Handler = ProcessSignals::Handler;

constexpr int kFaults[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kRoleCount = 4;

// What the handler reads: plain words and lock-free atomics, written before the handler is put
// in place (the actions found then) or swapped whole (roles, ends).
std::atomic<Handler> gRoles[kRoleCount];
struct sigaction gBefore[NSIG];
std::atomic<bool> gInstalled[NSIG];
std::atomic<void (*)(int)> gEnds[NSIG];
int gCaptureSignal = 0;
thread_local sigjmp_buf* tRecovery = nullptr;

bool covers(Role role, int signal) {
  switch (role) {
    case Role::kInstallGuard:
      return ProcessSignals::isFault(signal) || ProcessSignals::isInterrupt(signal);
    case Role::kCrashRecorder:
      return ProcessSignals::isFault(signal);
    case Role::kInterrupt:
      return ProcessSignals::isInterrupt(signal);
    case Role::kThreadCapture:
      return signal == ProcessSignals::captureSignal();
  }
  return false;
}

std::atomic<Handler>& roleSlot(Role role) { return gRoles[static_cast<int>(role)]; }

void runRole(Role role, int signal, siginfo_t* info, void* context) {
  if (Handler handler = roleSlot(role).load()) handler(signal, info, context);
}

// Whether another process or a thread's own call sent the signal (kill, tgkill, sigqueue, abort's
// own; the codes up to 0), rather than the instruction that faulted.
bool wasSent(const siginfo_t* info) { return info == nullptr || info->si_code <= 0; }

// Whether returning from the handler runs the faulting instruction again. A breakpoint (the trap
// lies behind the PC) and a filtered system call (skipped) are not repeated.
bool repeatsOnReturn(int signal, const siginfo_t* info) {
  if (wasSent(info)) return false;
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

void sendAgain(int signal) {
  ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)), signal);
}

// The process ends by the fault: every fault signal gets back the action it had before the owner,
// so that a fault of another thread meanwhile ends it too, and the signal takes that action.
void endFault(int signal, siginfo_t* info) {
  if (auto end = gEnds[signal].load()) return end(signal);
  for (int fault : kFaults) {
    if (gInstalled[fault].load()) ::sigaction(fault, &gBefore[fault], nullptr);
  }
  // A repeated fault waits for the return; a signal sent again waits, blocked, until then too
  // (unless a role unblocked it, when it ends the process at once).
  if (!repeatsOnReturn(signal, info)) sendAgain(signal);
}

void endInterrupt(int signal, siginfo_t* info, void* context) {
  if (auto end = gEnds[signal].load()) return end(signal);
  const struct sigaction& before = gBefore[signal];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    if (before.sa_sigaction != nullptr) before.sa_sigaction(signal, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
    return before.sa_handler(signal);
  struct sigaction fallback {};
  sigemptyset(&fallback.sa_mask);
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  sendAgain(signal);
}

void onSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (signal == gCaptureSignal) {
    runRole(Role::kThreadCapture, signal, info, context);
  } else if (ProcessSignals::isInterrupt(signal)) {
    // Interrupts that come while one is handled (another signal, nested on this thread or on
    // another) share its one wait, and the first decides how the process ends: a later one only
    // waits and leaves the end to it.
    static std::atomic<int> handling{0};
    const bool first = handling.fetch_add(1) == 0;
    runRole(Role::kInstallGuard, signal, info, context);
    runRole(Role::kInterrupt, signal, info, context);
    // Uploads in flight take an answer that is there or comes within the wait, and answers
    // taken get their records written, before the process ends.
    PendingRecords::awaitFromSignalHandler();
    errno = savedErrno;
    if (first) endInterrupt(signal, info, context);
    if (handling.fetch_sub(1) == 1) PendingRecords::interruptOutlived();
  } else {
    if ((signal == SIGSEGV || signal == SIGBUS) && !wasSent(info) && tRecovery != nullptr) {
      siglongjmp(*tRecovery, 1);
    }
    runRole(Role::kInstallGuard, signal, info, context);
    runRole(Role::kCrashRecorder, signal, info, context);
    errno = savedErrno;
    endFault(signal, info);
  }
  errno = savedErrno;
}

// Puts the owner's handler in place for `signal`, keeping what it had (left alone when ignored,
// unless `evenIgnored`).
void takeSignal(int signal, int flags, bool evenIgnored) {
  struct sigaction before {};
  if (::sigaction(signal, nullptr, &before) != 0) return;
  const bool ignored = (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
  if (ignored && !evenIgnored) return;
  gBefore[signal] = before;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags | SA_SIGINFO;
  action.sa_sigaction = &onSignal;
  if (::sigaction(signal, &action, nullptr) == 0) gInstalled[signal].store(true);
}

}  // namespace

bool ProcessSignals::isFault(int signal) {
  for (int fault : kFaults) {
    if (signal == fault) return true;
  }
  return false;
}

bool ProcessSignals::isInterrupt(int signal) {
  for (int interrupt : kInterrupts) {
    if (signal == interrupt) return true;
  }
  return false;
}

sigset_t ProcessSignals::interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int interrupt : kInterrupts) sigaddset(&set, interrupt);
  return set;
}

void ProcessSignals::install() {
  // Asked again inside handlers (a capture's walk, its parking signal): once done, a load.
  static std::atomic<bool> done{false};
  if (done.load()) return;
  static std::once_flag once;
  std::call_once(once, [] {
    gCaptureSignal = SIGRTMAX - 3;
    // Faults run on the thread's alternate stack when it has one (a stack that overflowed).
    for (int signal : kFaults) takeSignal(signal, SA_ONSTACK, false);
    for (int signal : kInterrupts) takeSignal(signal, SA_ONSTACK | SA_RESTART, false);
    takeSignal(gCaptureSignal, SA_RESTART, true);
  });
  done.store(true);
}

void ProcessSignals::setRole(Role role, Handler handler) {
  install();
  roleSlot(role).store(handler);
}

int ProcessSignals::captureSignal() {
  install();
  return gCaptureSignal;
}

bool ProcessSignals::runs(Role role, int signal) {
  if (signal <= 0 || signal >= NSIG || !covers(role, signal) || roleSlot(role).load() == nullptr) {
    return false;
  }
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == &onSignal;
}

const void* ProcessSignals::currentHandler(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return nullptr;
  if ((current.sa_flags & SA_SIGINFO) != 0)
    return reinterpret_cast<const void*>(current.sa_sigaction);
  if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) return nullptr;
  return reinterpret_cast<const void*>(current.sa_handler);
}

ProcessSignals::RoleScope::RoleScope(Role role, Handler handler)
    : role_(role), before_((install(), roleSlot(role).exchange(handler))) {}

ProcessSignals::RoleScope::~RoleScope() { roleSlot(role_).store(before_); }

ProcessSignals::FaultRecovery::FaultRecovery(sigjmp_buf* point) : outer_(tRecovery) {
  install();
  tRecovery = point;
}

ProcessSignals::FaultRecovery::~FaultRecovery() { tRecovery = outer_; }

ProcessSignals::EndScope::EndScope(int signal, void (*handler)(int))
    : signal_(signal), before_((install(), gEnds[signal].exchange(handler))) {}

ProcessSignals::EndScope::~EndScope() { gEnds[signal_].store(before_); }

void ProcessSignals::resetForExec(bool keepInterruptsBlocked) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t blocked;
  if (keepInterruptsBlocked)
    blocked = interrupts();
  else
    sigemptyset(&blocked);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

}  // namespace platform
