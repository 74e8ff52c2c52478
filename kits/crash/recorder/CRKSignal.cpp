/*
 * Records a crash that arrives as a signal. Set-up removes the earlier record, prepares the thread
 * capture and registers the handler under the crash recorder's role; the alternate stack is
 * installed by a separate call. On a signal the handler claims the recording, writes a "signal"
 * section and hands the open file to the thread capture. Both the handler and the stack set-up
 * read gCRKContext.readonly. A later check warns when other code has taken over a handled signal.
 */
#include "kits/crash/recorder/CRKSignal.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "kits/crash/recorder/CRKProcess.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessSignals.h"
#include "platform/foundation/Symbols.h"

namespace {

// The order here gives the index passed to the block of CRKSignalEnumerateHandledSignals. These
// are the recorder's numbers, so they go through CRKSignalToHost before ProcessSignals sees them.
constexpr int kHandledSignals[kCRKHandledSignalCount] = {
    kCRKSignalABRT, kCRKSignalBUS, kCRKSignalFPE, kCRKSignalILL,
    kCRKSignalSEGV, kCRKSignalSYS, kCRKSignalTRAP};

using platform::ProcessSignals;

// Whether another process or a thread's own call sent the signal (kill, tgkill, sigqueue,
// abort's own; SI_USER, SI_TKILL, SI_QUEUE and the other codes up to 0), rather than a fault.
bool wasSent(const siginfo_t* info) { return info->si_code <= 0; }

}  // namespace

// Only the bus and bad-system-call signals are translated; any other number passes through
// unchecked, so SIGSEGV is 11 on both sides.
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
  // The role is set only after the capture is prepared: from here on a crash can enter the
  // handler, whose stack walk relies on the unwinder's set-up being done.
  ProcessSignals::setRole(ProcessSignals::Role::kCrashRecorder, &CRKSignalHandler);
  for (int signal : kHandledSignals) {
    // A signal that fails this test is only logged; the remaining ones are still checked and
    // set-up goes on.
    if (!ProcessSignals::runs(ProcessSignals::Role::kCrashRecorder, CRKSignalToHost(signal))) {
      CRKSDKLog("%s: Unable to install handler for %d (%s)\n", "CRKSignalInstallHandlers", signal,
                "its action is not the process's handler");
    }
  }
}

// An alternate stack belongs to the calling thread alone, so this covers just the thread that runs
// it. The context's readonly part must exist already, as it supplies the memory.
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
  // SS_DISABLE means the thread had no alternate stack before, so a null ss_sp stands for "none"
  // in the saved value.
  if ((context->originalStack.ss_flags & SS_DISABLE) != 0) context->originalStack.ss_sp = nullptr;
}

void CRKSignalSafeRemoveHandlers() {
  ProcessSignals::setRole(ProcessSignals::Role::kCrashRecorder, nullptr);
}

void CRKSignalHandler(int hostSignal, siginfo_t* info, void* userContext) {
  // Taken before any call can overwrite it: this value goes into the record and is put back at the
  // end.
  int savedErrno = errno;
  errno = 0;
  CRKSDKLog("%s: Signal: %d\n", __func__, CRKSignalFromHost(hostSignal));
  // The handlers stay while the first crash is recorded: another thread that crashes meanwhile
  // comes here and waits, and a crash of the recording thread itself ends the process at once.
  const CRKCrashClaim claim = CRKContextClaimCrashRecording();
  if (claim == CRKCrashClaim::HeldByOther) CRKContextWaitForTheRecordingThread();
  // Unmasking comes after the claim, so a fault during recording can re-enter this handler, find
  // the claim HeldBySelf and exit instead of recording again.
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
    CRKSDKLog("%s: Unable to unmask signals - we risk infinite recursion here\n", __func__);
  }
  // A pointer into the first 4096 bytes counts as missing. Without info the section still gets
  // errno and time; without a context the capture starts from its own caller's stack.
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
      // Widening through int64 keeps the sign bits: a code of -6 is written as
      // 18446744073709551610, which reads back as -6 when taken as signed.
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
    // The signal section has to be closed by now, because CRKHandler appends its own sections to
    // the same file. The thread running this handler is passed as the crashed one.
    CRKHandler(&file, CRKProcessCurrentThread(), userContext);
    CRKFileClose(&file);
  } else {
    CRKSDKLog("%s: Unable to open signal file\n", __func__);
  }
  errno = savedErrno;
}

void CRKSignalCheckHandlers() {
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  if (readonly != nullptr && readonly->debuggerAttached) return;
  // Naming a function may read the program's symbol table: only for a line that is written.
  if (!platform::Log::writes(platform::LogLevel::Warning)) return;
  for (int signal : kHandledSignals) {
    const int host = CRKSignalToHost(signal);
    if (ProcessSignals::runs(ProcessSignals::Role::kCrashRecorder, host)) continue;
    // Stays null when there is no handler address or no symbol for it, and the warning then prints
    // "(null)".
    const char* name = nullptr;
    if (const void* handler = ProcessSignals::currentHandler(host)) {
      if (auto symbol = platform::Symbols::lookup(handler)) name = symbol->name;
    }
    platform::Log::warning(std::string("[Vovudivirez] The signal ") + CRKSignalName(signal) +
                           " has a non-Vovudivirez handler (" + (name ? name : "(null)") +
                           ").  This will interfer with reporting.");
  }
}
