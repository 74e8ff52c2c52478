#pragma once

#include <sys/types.h>

#include <cstdint>

#include "kits/crash/recorder/CRKContext.h"

// The crash-time capture: every thread's registers and frame-pointer walk, runtime hints, queue
// and thread names, memory and CPU statistics and free storage, written after the crash section.
// Other threads are held by parking them on a reserved real-time signal whose handler copies
// their machine state and queue label into a preallocated slot and waits on a futex. Nothing
// here allocates or takes a lock; doubtful memory is read only through CRKSafeReadMemory.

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

struct CRKUnwindContext {
  CRKMachineContext context;
  std::uint32_t frameCount;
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

bool CRKUnwindInit(CRKUnwindContext* cursor, const CRKMachineContext* context);
bool CRKUnwindNextFrame(CRKUnwindContext* cursor);
std::uint64_t CRKUnwindGetPC(const CRKUnwindContext* cursor);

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

// The parking signal's handler (installed by the signal set-up job; tests install it).
void CRKProcessInstallParkingHandler();
