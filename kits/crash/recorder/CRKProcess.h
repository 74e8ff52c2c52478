#pragma once

#include <sys/types.h>

#include <cstdint>

#include "kits/crash/recorder/CRKContext.h"

// The crash-time capture: every thread's registers and stack trace, runtime hints, queue and
// thread names, memory and CPU statistics and free storage, written after the crash section.
// Other threads are held by parking them on a reserved real-time signal whose handler copies
// their machine state and queue label into a preallocated slot, walks its own stack into it and
// waits on a futex until the capture is done. The capturing thread walks its own stack before
// it parks the others.
//
// Stacks are walked by their call-frame information with the compiler runtime's unwinder (the
// one C++ exceptions use), so frames of code built without frame pointers (the C library, the
// system's libraries) are stepped over like any other, and through the signal frame into the
// interrupted code. Each thread walks its own stack. The unwinder finds a frame's image with the
// loader's lock-free lookup, allocates nothing and makes no system call; its one-time set-up runs
// when the capture is prepared. It reads the stack as it stands: a fault while it reads a stack
// the crash damaged ends that walk with the frames found so far, through a recovery point of the
// process's signal handler (platform::ProcessSignals::FaultRecovery); no signal action changes.

inline constexpr int kCRKMaxThreads = 512;
inline constexpr int kCRKMaxFrames = 512;
inline constexpr std::size_t kCRKQueueLabelSize = 128;

// The host's registers in the record's terms: "r0"-"r6", "r8"-"r11" and "ip" are the next twelve
// general registers (x86-64 rax, rbx, rcx, rdx, rsi, rdi, r8-r13; AArch64 x0-x6, x8-x12), "r7"
// the frame pointer, "lr" the link register (0 without one), "cpsr" the flags.
struct CRKMachineContext {
  std::uint64_t general[12];
  std::uint64_t fp;
  std::uint64_t sp;
  std::uint64_t lr;
  std::uint64_t pc;
  std::uint64_t cpsr;
};

struct CRKProcess {
  pid_t currentThread;
  pid_t crashedThread;
  pid_t threads[kCRKMaxThreads];
  int threadCount;
  const void* userContext;  // the signal's ucontext_t, or null
};

// Writes the capture sections into the file, then gives the crash callback.
void CRKHandler(CRKFile* file, pid_t crashedThread, const void* userContext);
bool CRKProcessInit(CRKProcess* process, pid_t crashedThread, const void* userContext);
bool CRKProcessGetThreadState(CRKMachineContext* context, const CRKProcess* process, int index);
pid_t CRKProcessCurrentThread();

// The calling thread's stack trace, from the interrupted PC of a signal whose ucontext_t is given
// (called inside that signal's handler) or else from the caller of this function: at most
// `capacity` PCs into `frames`, answering their count. The walk ends at the thread's first frame,
// at a frame it cannot read or whose stack pointer does not grow towards the thread's start (a
// loop), or at the capacity. Signal-safe once the capture is prepared.
int CRKUnwindStack(const void* userContext, std::uint64_t* frames, int capacity);

// Register accessors: a context below 4096 counts as missing.
std::uint64_t CRKMachineContextGetPC(const CRKMachineContext* context);
std::uint64_t CRKMachineContextGetSP(const CRKMachineContext* context);
std::uint64_t CRKMachineContextGetFramePointer(const CRKMachineContext* context);
bool CRKMachineContextSetPC(CRKMachineContext* context, std::uint64_t value);
bool CRKMachineContextSetSP(CRKMachineContext* context, std::uint64_t value);
bool CRKMachineContextSetFramePointer(CRKMachineContext* context, std::uint64_t value);
// From a signal's ucontext_t.
void CRKMachineContextFromUserContext(CRKMachineContext* context, const void* userContext);

bool CRKSafeReadMemory(std::uintptr_t address, void* destination, std::size_t length);
bool CRKReadString(std::uintptr_t address, std::size_t limit);

// The steps of a capture at which a test may act (another thread faulting, for one), in order.
enum CRKCaptureStep : int {
  kCRKCaptureStepStart,
  kCRKCaptureStepParkingRequested,
  kCRKCaptureStepParked,
  kCRKCaptureStepResumed,
  kCRKCaptureStepDone,
  kCRKCaptureStepCount,
};
// Called at each step of every capture (null: none).
void CRKProcessSetCaptureStepHookForTesting(void (*hook)(int step));

// Prepares the capture: the parking signal's role (platform::ProcessSignals' thread capture) and
// the unwinder's one-time set-up (called by the signal and exception set-up jobs; tests call it).
void CRKProcessInstallParkingHandler();
