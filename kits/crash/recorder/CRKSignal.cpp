#include "kits/crash/recorder/CRKSignal.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "kits/crash/recorder/CRKProcess.h"
#include "platform/foundation/Symbols.h"

namespace {

constexpr int kHandledSignals[kCRKHandledSignalCount] = {
    kCRKSignalABRT, kCRKSignalBUS, kCRKSignalFPE, kCRKSignalILL,
    kCRKSignalSEGV, kCRKSignalSYS, kCRKSignalTRAP};

bool setDefaultAction(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  return ::sigaction(CRKSignalToHost(signal), &action, nullptr) == 0;
}

bool hasHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ? action.sa_sigaction != nullptr
                                             : action.sa_handler != SIG_DFL;
}

// Whether another process or a thread's own call sent the signal (kill, tgkill, sigqueue,
// abort's own; SI_USER, SI_TKILL, SI_QUEUE and the other codes up to 0), rather than a fault.
bool wasSent(const siginfo_t* info) { return info->si_code <= 0; }

// Whether returning from the handler runs the faulting instruction again.
bool repeatsOnReturn(int hostSignal, const siginfo_t* info) {
  if (info == nullptr || wasSent(info)) return false;
  return hostSignal == SIGSEGV || hostSignal == SIGBUS || hostSignal == SIGILL ||
         hostSignal == SIGFPE;
}

}  // namespace

int CRKSignalToHost(int signal) {
  switch (signal) {
    case kCRKSignalBUS:
      return SIGBUS;
    case kCRKSignalSYS:
      return SIGSYS;
    default:
      return signal;
  }
}

int CRKSignalFromHost(int hostSignal) {
  if (hostSignal == SIGBUS) return kCRKSignalBUS;
  if (hostSignal == SIGSYS) return kCRKSignalSYS;
  return hostSignal;
}

const char* CRKSignalName(int signal) {
  switch (signal) {
    case kCRKSignalILL:
      return "SIGILL";
    case kCRKSignalTRAP:
      return "SIGTRAP";
    case kCRKSignalABRT:
      return "SIGABRT";
    case kCRKSignalFPE:
      return "SIGFPE";
    case kCRKSignalBUS:
      return "SIGBUS";
    case kCRKSignalSEGV:
      return "SIGSEGV";
    case kCRKSignalSYS:
      return "SIGSYS";
    default:
      return "UNKNOWN";
  }
}

const char* CRKSignalCodeName(int signal) { return signal == kCRKSignalABRT ? "ABORT" : nullptr; }

void CRKSignalEnumerateHandledSignals(const std::function<void(int index, int signal)>& block) {
  for (int i = 0; i < kCRKHandledSignalCount; ++i) block(i, kHandledSignals[i]);
}

void CRKSignalInitialize(CRKSignalContext* context) {
  if (!CRKUnlinkIfExists(context->path)) {
    CRKSDKLog("%s: Unable to reset the signal log file %s\n", __func__, std::strerror(errno));
  }
  // The capture parks other threads on a signal of its own.
  CRKProcessInstallParkingHandler();

  for (int i = 0; i < kCRKHandledSignalCount; ++i) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    action.sa_sigaction = &CRKSignalHandler;
    struct sigaction previous;
    std::memset(&context->originalActions[i], 0, sizeof context->originalActions[i]);
    if (::sigaction(CRKSignalToHost(kHandledSignals[i]), &action, &previous) != 0) {
      CRKSDKLog("%s: Unable to install handler for %d (%s)\n", "CRKSignalInstallHandlers",
                kHandledSignals[i], std::strerror(errno));
      continue;
    }
    if (hasHandler(previous)) context->originalActions[i] = previous;
  }
}

void CRKSignalInstallAltStack(CRKSignalContext* context) {
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = gCRKContext.readonly->signalStack;
  stack.ss_size = kCRKStackSize;
  stack.ss_flags = 0;
  std::memset(&context->originalStack, 0, sizeof context->originalStack);
  // A crash's handler runs at the stack's top: touched now, those pages are not faulted in then.
  constexpr std::size_t kTouchedTop = 32 * 1024;
  if (stack.ss_sp != nullptr) {
    std::memset(static_cast<char*>(stack.ss_sp) + kCRKStackSize - kTouchedTop, 0, kTouchedTop);
  }
  if (::sigaltstack(&stack, &context->originalStack) != 0) {
    CRKSDKLog("%s: Unable to setup stack %s\n", "CRKSignalInstallAltStack", std::strerror(errno));
  }
  if ((context->originalStack.ss_flags & SS_DISABLE) != 0) context->originalStack.ss_sp = nullptr;
}

void CRKSignalSafeRemoveHandlers() {
  for (int signal : kHandledSignals) {
    if (!setDefaultAction(signal)) {
      CRKSDKLog("%s: Unable to set default handler for %d (%d)\n", __func__, signal, errno);
    }
  }
}

bool CRKSignalSafeInstallPreexistingHandlers(CRKSignalContext* context) {
  bool success = true;
  for (int signal : kHandledSignals) success = setDefaultAction(signal) && success;
  if (context->originalStack.ss_sp != nullptr) {
    if (::sigaltstack(&context->originalStack, nullptr) != 0) {
      CRKSDKLog("%s: Unable to setup stack %d\n", __func__, errno);
      return false;
    }
  }
  for (int i = 0; i < kCRKHandledSignalCount; ++i) {
    if (!hasHandler(context->originalActions[i])) continue;
    if (::sigaction(CRKSignalToHost(kHandledSignals[i]), &context->originalActions[i], nullptr) !=
        0) {
      CRKSDKLog("%s: Unable to install handler for %d (%d)\n", __func__, kHandledSignals[i], errno);
      success = false;
    }
  }
  return success;
}

void CRKSignalHandler(int hostSignal, siginfo_t* info, void* userContext) {
  // A fault inside a capture's stack walk ends that walk, not the process.
  CRKProcessEndFaultedWalk(hostSignal);
  int savedErrno = errno;
  errno = 0;
  CRKSDKLog("%s: Signal: %d\n", __func__, CRKSignalFromHost(hostSignal));
  // The handlers stay while the first crash is recorded: another thread that crashes meanwhile
  // comes here and waits, and a crash of the recording thread itself ends the process at once.
  const CRKCrashClaim claim = CRKContextClaimCrashRecording();
  if (claim == CRKCrashClaim::HeldByOther) CRKContextWaitForTheRecordingThread();
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
    CRKSDKLog("%s: Unable to unmask signals - we risk infinite recursion here\n", __func__);
  }
  if (reinterpret_cast<std::uintptr_t>(info) < 4096) info = nullptr;
  if (reinterpret_cast<std::uintptr_t>(userContext) < 4096) userContext = nullptr;
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  if (claim == CRKCrashClaim::HeldBySelf ||
      (readonly != nullptr && CRKContextMarkAndCheckIfCrashed())) {
    CRKSDKLog("%s: Error: aborting signal handler because crash has already occurred", __func__);
    ::_exit(1);
  }
  CRKFile file;
  if (readonly != nullptr && CRKFileInitWithPath(&file, readonly->signal.path, false)) {
    CRKFileWriteSectionStart(&file, "signal");
    CRKFileWriteHashStart(&file);
    if (info != nullptr) {
      int signal = CRKSignalFromHost(info->si_signo);
      CRKFileWriteHashEntryUint64(&file, "number",
                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(signal)));
      CRKFileWriteHashEntryUint64(
          &file, "code", static_cast<std::uint64_t>(static_cast<std::int64_t>(info->si_code)));
      // A sent signal has no faulting address: its si_addr holds the sender's process id.
      CRKFileWriteHashEntryUint64(
          &file, "address", wasSent(info) ? 0 : reinterpret_cast<std::uintptr_t>(info->si_addr));
      CRKFileWriteHashEntryString(&file, "name", CRKSignalName(signal));
      CRKFileWriteHashEntryString(&file, "code_name", CRKSignalCodeName(signal));
    }
    CRKFileWriteHashEntryUint64(&file, "errno",
                                static_cast<std::uint64_t>(static_cast<std::int64_t>(savedErrno)));
    CRKFileWriteHashEntryUint64(
        &file, "time", static_cast<std::uint64_t>(static_cast<std::int64_t>(::time(nullptr))));
    CRKFileWriteHashEnd(&file);
    CRKFileWriteSectionEnd(&file);
    CRKHandler(&file, CRKProcessCurrentThread(), userContext);
    CRKFileClose(&file);
  } else {
    CRKSDKLog("%s: Unable to open signal file\n", __func__);
  }
  if (readonly != nullptr) CRKSignalSafeInstallPreexistingHandlers(&readonly->signal);
  errno = savedErrno;
  // A fault runs its instruction again when the handler returns and so reaches the restored
  // handlers. A signal that software sent, a breakpoint (the trap lies behind the PC) and a
  // filtered system call (skipped) are not repeated: the signal is sent again instead, so the
  // process ends by it whatever its code.
  if (!repeatsOnReturn(hostSignal, info)) {
    ::syscall(SYS_tgkill, ::getpid(), CRKProcessCurrentThread(), hostSignal);
  }
}

void CRKSignalCheckHandlers() {
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  if (readonly != nullptr && readonly->debuggerAttached) return;
  for (int signal : kHandledSignals) {
    struct sigaction current;
    if (::sigaction(CRKSignalToHost(signal), nullptr, &current) != 0) {
      std::fprintf(stderr, "Unable to read signal handler\n");
      continue;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &CRKSignalHandler) continue;
    void* handler = (current.sa_flags & SA_SIGINFO) != 0
                        ? reinterpret_cast<void*>(current.sa_sigaction)
                        : reinterpret_cast<void*>(current.sa_handler);
    const char* name = nullptr;
    if (handler != nullptr) {
      if (auto symbol = platform::Symbols::lookup(handler)) name = symbol->name;
    }
    std::fprintf(stderr,
                 "[Vovudivirez] The signal %s has a non-Vovudivirez handler (%s).  This will "
                 "interfer with reporting.\n",
                 CRKSignalName(signal), name ? name : "(null)");
  }
}
