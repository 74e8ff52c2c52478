#include "kits/crash/recorder/CRKProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kits/crash/recorder/CRKHost.h"
#include "kits/crash/recorder/CRKSignal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ProcessSignals.h"

namespace {

int gDebuggerAttachedOverride = -1;

// How long a thread may take to park, to walk its stack, and to leave the parking handler.
constexpr long kParkingBoundNanoseconds = 250'000'000;
// How long a phase of waits for parked threads spins before it sleeps: a thread that parks and
// walks its stack takes some tens of microseconds, and a capturing thread put to sleep takes
// about as long again to be woken.
constexpr std::uint64_t kSpinNanoseconds = 100'000;

// A parked thread's slot goes from requested to parked (state copied) to walked (its trace
// written); the capture writes a trace only once it is walked.
enum SlotState : int { kSlotIdle = 0, kSlotRequested = 1, kSlotParked = 2, kSlotWalked = 3 };

// A thread's name as the kernel keeps it (at most 15 bytes and a NUL).
constexpr std::size_t kThreadNameSize = 16;

// One per listed thread of the capture, filled by the parked thread itself (the capturing
// thread fills its own). The traces lie apart, so that the slots of a few threads share a page
// or two (the capture does not fault in a page per thread).
struct ThreadSlot {
  pid_t tid;
  int state;
  CRKMachineContext context;
  char queueLabel[kCRKQueueLabelSize];
  char name[kThreadNameSize];
  int frameCount;
  std::uint64_t* frames;  // kCRKMaxFrames of them
};

ThreadSlot gSlots[kCRKMaxThreads];
std::uint64_t gSlotFrames[kCRKMaxThreads][kCRKMaxFrames];
int gSlotCount = 0;
// 0 while parked threads must wait, 1 once they may go.
int gRelease = 0;
// Threads inside the parking handler: a capture starts only once every thread parked by the
// previous one has left, so that clearing the release flag cannot hold one of them back.
int gInsideParking = 0;

int parkingSignal() { return platform::ProcessSignals::captureSignal(); }

// The words waited on are this process's own (private futexes: no look-up of shared pages).
void futexWait(int* word, int value, const struct timespec* timeout) {
  ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}
void futexWake(int* word, int count) {
  ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void cpuRelax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A label read through the safe reader into the buffer ("" when it cannot be read), at most
// size - 1 bytes. Read a page's part at a time: a page is readable as a whole or not at all, so
// this reads what a byte at a time would.
void copyLabel(const char* label, char* buffer, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  buffer[0] = '\0';
  auto address = reinterpret_cast<std::uintptr_t>(label);
  if (address < 4096) return;
  for (std::size_t copied = 0; copied + 1 < size;) {
    const std::size_t toPageEnd = kPage - (address + copied) % kPage;
    const std::size_t take = std::min(size - 1 - copied, toPageEnd);
    if (!CRKSafeReadMemory(address + copied, buffer + copied, take)) {
      buffer[0] = '\0';
      return;
    }
    if (std::memchr(buffer + copied, '\0', take) != nullptr) return;
    copied += take;
  }
  buffer[size - 1] = '\0';
}

// The calling thread's name, "" when it cannot be read.
void copyOwnName(char (&name)[kThreadNameSize]) {
  if (::prctl(PR_GET_NAME, name) != 0) name[0] = '\0';
  name[kThreadNameSize - 1] = '\0';
}

// One walk, as the unwinder's callback sees it.
struct Walk {
  std::uint64_t* frames;
  int capacity;
  int count;
  // With a signal context: the frames before its interrupted PC are the handler's own.
  std::uint64_t startPC;
  // Without one: the frames of the walk itself, left out.
  int skip;
  bool started;
  std::uintptr_t previousCFA;
};

_Unwind_Reason_Code recordFrame(struct _Unwind_Context* context, void* argument) {
  Walk& walk = *static_cast<Walk*>(argument);
  int signalFrame =
      0;  // the unwinder's mark of an interrupted frame: its PC is not a return address
  const std::uint64_t pc = _Unwind_GetIPInfo(context, &signalFrame);
  if (!walk.started) {
    if (walk.skip > 0) {
      walk.started = --walk.skip == 0;
      return _URC_NO_REASON;
    }
    if (signalFrame == 0 || pc != walk.startPC) return _URC_NO_REASON;
    walk.started = true;
  }
  if (pc < 4096) return _URC_NORMAL_STOP;
  // Each caller's frame lies above its callee's; only an interrupted frame may lie on another
  // stack (the thread's own, below the alternate stack of a handler).
  const std::uintptr_t cfa = _Unwind_GetCFA(context);
  if (walk.count > 0 && cfa <= walk.previousCFA && signalFrame == 0) {
    CRKSDKLog("%s: Error: the stack pointer did not grow, stopping\n", "CRKUnwindStack");
    return _URC_NORMAL_STOP;
  }
  walk.previousCFA = cfa;
  walk.frames[walk.count++] = pc;
  return walk.count < walk.capacity ? _URC_NO_REASON : _URC_NORMAL_STOP;
}

void (*gCaptureStepHook)(int step) = nullptr;

void captureStep(int step) {
  if (gCaptureStepHook != nullptr) gCaptureStepHook(step);
}

// Runs the unwinder over the calling thread's stack; false when a fault ended the walk. The
// unwinder reads the stack as it stands: a stack the crash has damaged may send it to an address
// that cannot be read. Such a fault returns here through the process's signal handler (the
// frames found so far are kept) instead of ending the process; no signal action changes.
__attribute__((noinline)) bool unwindWithRecovery(Walk* walk) {
  sigjmp_buf jump;
  platform::ProcessSignals::FaultRecovery recovery(&jump);
  const bool whole = sigsetjmp(jump, 1) == 0;
  if (whole) _Unwind_Backtrace(&recordFrame, walk);
  return whole;
}

void parkingHandler(int, siginfo_t*, void* userContext) {
  int savedErrno = errno;
  __atomic_add_fetch(&gInsideParking, 1, __ATOMIC_SEQ_CST);
  pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (int i = 0; i < __atomic_load_n(&gSlotCount, __ATOMIC_SEQ_CST); ++i) {
    ThreadSlot& slot = gSlots[i];
    if (slot.tid != self || __atomic_load_n(&slot.state, __ATOMIC_SEQ_CST) != kSlotRequested)
      continue;
    CRKMachineContextFromUserContext(&slot.context, userContext);
    copyLabel(platform::DispatchQueue::currentLabel(), slot.queueLabel, sizeof slot.queueLabel);
    copyOwnName(slot.name);
    // The capture waits for the walk; it is woken once, when the trace is there.
    __atomic_store_n(&slot.state, kSlotParked, __ATOMIC_SEQ_CST);
    slot.frameCount = CRKUnwindStack(userContext, slot.frames, kCRKMaxFrames);
    __atomic_store_n(&slot.state, kSlotWalked, __ATOMIC_SEQ_CST);
    futexWake(&slot.state, 1);
    while (__atomic_load_n(&gRelease, __ATOMIC_SEQ_CST) == 0) futexWait(&gRelease, 0, nullptr);
    // The capture woke one parked thread; each passes the release on to the others.
    futexWake(&gRelease, INT32_MAX);
    break;
  }
  if (__atomic_sub_fetch(&gInsideParking, 1, __ATOMIC_SEQ_CST) == 0) {
    futexWake(&gInsideParking, INT32_MAX);
  }
  errno = savedErrno;
}

std::uint64_t monotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// The limits of a wait for parked threads: it spins until the first, then sleeps until the
// second. One phase of the capture waits for all its threads within the same limits.
struct Bound {
  std::uint64_t spinUntil;
  std::uint64_t deadline;
};

Bound boundFromNow() {
  const std::uint64_t now = monotonicNanoseconds();
  return {now + kSpinNanoseconds, now + kParkingBoundNanoseconds};
}

// Waits until the word no longer holds `value`, or until the deadline; true when it changed.
bool waitWhile(int* word, int value, const Bound& bound) {
  while (true) {
    int current = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (current != value) return true;
    std::uint64_t now = monotonicNanoseconds();
    if (now >= bound.deadline) return false;
    if (now < bound.spinUntil) {
      cpuRelax();
      continue;
    }
    struct timespec wait = {static_cast<time_t>((bound.deadline - now) / 1'000'000'000u),
                            static_cast<long>((bound.deadline - now) % 1'000'000'000u)};
    futexWait(word, value, &wait);
  }
}

// Waits a bounded time until no thread is inside the parking handler.
void waitUntilParkedThreadsLeft() {
  const Bound bound = boundFromNow();
  while (true) {
    int inside = __atomic_load_n(&gInsideParking, __ATOMIC_SEQ_CST);
    if (inside == 0 || !waitWhile(&gInsideParking, inside, bound)) return;
  }
}

// Listed threads before this index count as suspended: the capture's threads after the first
// that did not park are not, parked or not.
int gSuspendedLimit = 0;

// Empty slots for the listed threads.
void prepareSlots(const CRKProcess& process) {
  waitUntilParkedThreadsLeft();
  __atomic_store_n(&gRelease, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&gSlotCount, 0, __ATOMIC_SEQ_CST);
  gSuspendedLimit = 0;
  for (int i = 0; i < process.threadCount; ++i) {
    ThreadSlot& slot = gSlots[i];
    slot.tid = process.threads[i];
    slot.state = kSlotIdle;
    slot.queueLabel[0] = '\0';
    slot.name[0] = '\0';
    slot.frameCount = 0;
    slot.frames = gSlotFrames[i];
  }
  __atomic_store_n(&gSlotCount, process.threadCount, __ATOMIC_SEQ_CST);
}

// Every other thread is asked at once, so that their wake-ups and walks overlap with each other
// and with the capturing thread's own work.
void requestParking(const CRKProcess& process) {
  gSuspendedLimit = process.threadCount;
  const pid_t pid = ::getpid();
  for (int i = 0; i < process.threadCount; ++i) {
    if (process.threads[i] == process.currentThread) continue;
    __atomic_store_n(&gSlots[i].state, kSlotRequested, __ATOMIC_SEQ_CST);
    ::syscall(SYS_tgkill, pid, gSlots[i].tid, parkingSignal());
  }
}

// The capturing thread's own trace and name, into its slot. The walk takes no lock (the
// unwinder's image look-up is lock-free), so threads parked meanwhile cannot stop it.
__attribute__((noinline)) void walkOwnStack(const CRKProcess& process) {
  for (int i = 0; i < process.threadCount; ++i) {
    ThreadSlot& slot = gSlots[i];
    if (slot.tid != process.currentThread) continue;
    const void* own = slot.tid == process.crashedThread ? process.userContext : nullptr;
    slot.frameCount = CRKUnwindStack(own, slot.frames, kCRKMaxFrames);
    copyOwnName(slot.name);
  }
}

// Each asked thread is waited for (a bounded time from the request) in list order. The first
// that does not park ends the suspension: it and the threads listed after it count as not
// suspended.
bool awaitParking(const CRKProcess& process, const Bound& bound) {
  for (int i = 0; i < process.threadCount; ++i) {
    if (process.threads[i] == process.currentThread) continue;
    if (!waitWhile(&gSlots[i].state, kSlotRequested, bound)) {
      gSuspendedLimit = i;
      CRKSDKLog("%s: Unable to suspend thread %d\n", "CRKProcessSuspendAllOtherThreads",
                static_cast<int>(process.threads[i]));
      return false;
    }
  }
  return true;
}

// Every parked thread may go: the capture wakes one, which wakes the others (waking each costs
// the waker some microseconds, which the crashing thread need not spend). The next capture waits
// until they have left (a dying process does not wait for them to be scheduled).
void resumeAllOtherThreads() {
  for (int i = 0; i < gSlotCount; ++i) {
    int requested = kSlotRequested;
    __atomic_compare_exchange_n(&gSlots[i].state, &requested, kSlotIdle, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
  }
  __atomic_store_n(&gRelease, 1, __ATOMIC_SEQ_CST);
  futexWake(&gRelease, 1);
}

bool isParked(int index) {
  return index < gSlotCount && index < gSuspendedLimit &&
         __atomic_load_n(&gSlots[index].state, __ATOMIC_SEQ_CST) >= kSlotParked;
}

// The thread's trace: its own walk once it is done (bounded by the deadline), else its PC alone.
int threadTrace(const CRKProcess& process, int index, const CRKMachineContext& context,
                const Bound& bound, const std::uint64_t** frames) {
  ThreadSlot& slot = gSlots[index];
  *frames = slot.frames;
  if (process.threads[index] == process.currentThread) return slot.frameCount;
  if (!isParked(index)) return 0;
  if (!waitWhile(&slot.state, kSlotParked, bound)) {
    CRKSDKLog("%s: Error: thread %d did not finish its stack walk\n", "CRKProcessRecordThread",
              static_cast<int>(slot.tid));
    *frames = &context.pc;
    return context.pc >= 4096 ? 1 : 0;
  }
  return slot.frameCount;
}

// Reads a small /proc file into the buffer, NUL-terminated; false when it cannot.
bool readProcFile(const char* path, char* buffer, std::size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t total = 0;
  while (total + 1 < size) {
    ssize_t got = ::read(fd, buffer + total, size - 1 - total);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  buffer[total] = '\0';
  return total > 0;
}

// The decimal number after "<key>:" in a /proc key-value text, or false.
bool procValue(const char* text, const char* key, std::uint64_t* value) {
  std::size_t keyLength = std::strlen(key);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      const char* c = line + keyLength + 1;
      while (*c == ' ' || *c == '\t') ++c;
      std::uint64_t number = 0;
      while (*c >= '0' && *c <= '9') number = number * 10 + static_cast<std::uint64_t>(*c++ - '0');
      *value = number;
      return true;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return false;
}

// "/proc/self/task/<tid>/comm" into the buffer.
void taskPath(pid_t tid, const char* leaf, char* buffer) {
  char digits[21];
  std::size_t count = 0;
  auto value = static_cast<std::uint64_t>(tid);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* out = buffer;
  for (const char* c = "/proc/self/task/"; *c; ++c) *out++ = *c;
  while (count > 0) *out++ = digits[--count];
  *out++ = '/';
  for (const char* c = leaf; *c; ++c) *out++ = *c;
  *out = '\0';
}

void recordRegisters(CRKFile* file, const CRKMachineContext& context) {
  static constexpr const char* kGeneralNames[12] = {"r0", "r1", "r2", "r3",  "r4",  "r5",
                                                    "r6", "r8", "r9", "r10", "r11", "ip"};
  CRKFileWriteHashKey(file, "registers");
  CRKFileWriteHashStart(file);
  for (int i = 0; i < 7; ++i)
    CRKFileWriteHashEntryUint64(file, kGeneralNames[i], context.general[i]);
  CRKFileWriteHashEntryUint64(file, "r7", context.fp);
  for (int i = 7; i < 11; ++i)
    CRKFileWriteHashEntryUint64(file, kGeneralNames[i], context.general[i]);
  CRKFileWriteHashEntryUint64(file, "ip", context.general[11]);
  CRKFileWriteHashEntryUint64(file, "sp", context.sp);
  CRKFileWriteHashEntryUint64(file, "lr", context.lr);
  CRKFileWriteHashEntryUint64(file, "pc", context.pc);
  CRKFileWriteHashEntryUint64(file, "cpsr", context.cpsr);
  CRKFileWriteHashEnd(file);
}

void recordAllThreads(CRKFile* file, const CRKProcess& process) {
  CRKFileWriteSectionStart(file, "threads");
  CRKFileWriteArrayStart(file);
  const Bound bound = boundFromNow();
  for (int i = 0; i < process.threadCount; ++i) {
    CRKSDKLog("%s: recording thread %d data\n", "CRKProcessRecordAllThreads", i);
    CRKMachineContext context;
    CRKProcessGetThreadState(&context, &process, i);
    const std::uint64_t* frames = nullptr;
    int frameCount = threadTrace(process, i, context, bound, &frames);
    // The trace starts at the registers' PC.
    if (frameCount > 0) context.pc = frames[0];
    CRKFileWriteHashStart(file);
    recordRegisters(file, context);
    CRKFileWriteHashKey(file, "stacktrace");
    CRKFileWriteArrayStart(file);
    for (int f = 0; f < frameCount; ++f) CRKFileWriteArrayEntryUint64(file, frames[f]);
    CRKFileWriteArrayEnd(file);
    if (process.threads[i] == process.crashedThread)
      CRKFileWriteHashEntryBoolean(file, "crashed", true);
    CRKFileWriteHashEnd(file);
  }
  CRKFileWriteArrayEnd(file);
  CRKFileWriteSectionEnd(file);
  CRKSDKLog("%s: completed recording all thread data\n", "CRKProcessRecordAllThreads");
}

void recordCrashInfo(CRKFile* file) {
  CRKFileWriteSectionStart(file, "runtime");
  CRKFileWriteHashStart(file);
  // No message-send runtime here: never a selector.
  CRKFileWriteHashEntryString(file, "objc_selector", "");
  CRKFileWriteHashKey(file, "crash_info_entries");
  CRKFileWriteArrayStart(file);
  CRKWritableContext* writable = gCRKContext.writable;
  for (int i = 0; writable != nullptr && i < kCRKBinaryImageNodeCount; ++i) {
    std::uintptr_t address = writable->binaryImage.nodes[i].crashInfo;
    if (address == 0) continue;
    std::uint64_t record[7];
    if (!CRKSafeReadMemory(address, record, sizeof record)) continue;
    CRKSDKLog("%s: Found crash info with version %d\n", "CRKProcessRecordCrashInfo",
              static_cast<int>(record[0]));
    if (record[0] >= 6 || record[1] == 0) continue;
    CRKSDKLog("%s: attempting to read crash info string\n", "CRKProcessRecordCrashInfo");
    char message[256];
    copyLabel(reinterpret_cast<const char*>(record[1]), message, sizeof message);
    if (message[0] == '\0') {
      CRKSDKLog("%s: Error: failed to copy crash info string\n", "CRKProcessRecordCrashInfo");
      continue;
    }
    CRKFileWriteArrayEntryHexEncodedString(file, message);
  }
  CRKFileWriteArrayEnd(file);
  CRKFileWriteHashEnd(file);
  CRKFileWriteSectionEnd(file);
}

void recordQueueNames(CRKFile* file, const CRKProcess& process) {
  CRKFileWriteSectionStart(file, "dispatch_queue_names");
  CRKFileWriteArrayStart(file);
  for (int i = 0; i < process.threadCount; ++i) {
    if (process.threads[i] == process.currentThread) {
      char label[kCRKQueueLabelSize];
      copyLabel(platform::DispatchQueue::currentLabel(), label, sizeof label);
      CRKFileWriteArrayEntryString(file, label);
    } else if (isParked(i)) {
      CRKFileWriteArrayEntryString(file, gSlots[i].queueLabel);
    } else {
      CRKSDKLog("%s: unable to get thread info\n", "CRKProcessGetThreadDispatchQueueName");
      CRKFileWriteArrayEntryString(file, nullptr);
    }
  }
  CRKFileWriteArrayEnd(file);
  CRKFileWriteSectionEnd(file);
}

// A parked thread and the capturing one named themselves; any other is asked by its path.
void recordThreadNames(CRKFile* file, const CRKProcess& process) {
  CRKFileWriteSectionStart(file, "thread_names");
  CRKFileWriteArrayStart(file);
  for (int i = 0; i < process.threadCount; ++i) {
    if (process.threads[i] == process.currentThread || isParked(i)) {
      CRKFileWriteArrayEntryString(file, gSlots[i].name);
      continue;
    }
    char path[64];
    char name[64];
    taskPath(process.threads[i], "comm", path);
    if (!readProcFile(path, name, sizeof name)) name[0] = '\0';
    if (char* newline = std::strchr(name, '\n')) *newline = '\0';
    CRKFileWriteArrayEntryString(file, name);
  }
  CRKFileWriteArrayEnd(file);
  CRKFileWriteSectionEnd(file);
}

// The figures of "process_stats", read while the other threads park.
struct ProcessStats {
  bool read;  // false when a query failed (logged): no section then
  std::uint64_t active, inactive, wired, free, virtualBytes, residentBytes, userTime, systemTime;
};

ProcessStats readStats() {
  ProcessStats stats = {};
  char meminfo[8192];
  if (!readProcFile("/proc/meminfo", meminfo, sizeof meminfo) ||
      !procValue(meminfo, "Active", &stats.active) ||
      !procValue(meminfo, "Inactive", &stats.inactive) ||
      !procValue(meminfo, "Mlocked", &stats.wired) || !procValue(meminfo, "MemFree", &stats.free)) {
    CRKSDKLog("%s: Failed to get vm statistics\n", "CRKProcessGetMemoryUsage");
    CRKSDKLog("%s: Unable to get process memory usage\n", "CRKProcessRecordStats");
    return stats;
  }
  char statm[256];
  struct rusage usage;
  std::uint64_t pages[2] = {0, 0};
  bool statmRead = readProcFile("/proc/self/statm", statm, sizeof statm);
  const char* c = statm;
  for (int field = 0; statmRead && field < 2; ++field) {
    while (*c == ' ') ++c;
    while (*c >= '0' && *c <= '9')
      pages[field] = pages[field] * 10 + static_cast<std::uint64_t>(*c++ - '0');
  }
  if (!statmRead || ::getrusage(RUSAGE_SELF, &usage) != 0) {
    CRKSDKLog("%s: Failed to get task info\n", "CRKProcessGetInfo");
    CRKSDKLog("%s: Unable to get process stats\n", "CRKProcessRecordStats");
    return stats;
  }
  std::uint64_t page = gCRKContext.readonly && gCRKContext.readonly->host.pageSize
                           ? gCRKContext.readonly->host.pageSize
                           : CRKHostGetPageSize();
  auto micros = [](const struct timeval& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(time.tv_usec);
  };
  stats.virtualBytes = pages[0] * page;
  stats.residentBytes = pages[1] * page;
  stats.userTime = micros(usage.ru_utime);
  stats.systemTime = micros(usage.ru_stime);
  stats.read = true;
  return stats;
}

void recordStats(CRKFile* file, const ProcessStats& stats) {
  if (!stats.read) return;
  CRKFileWriteSectionStart(file, "process_stats");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryUint64(file, "active", stats.active * 1024);
  CRKFileWriteHashEntryUint64(file, "inactive", stats.inactive * 1024);
  CRKFileWriteHashEntryUint64(file, "wired", stats.wired * 1024);
  CRKFileWriteHashEntryUint64(file, "freeMem", stats.free * 1024);
  CRKFileWriteHashEntryUint64(file, "free_mem", stats.free * 1024);
  CRKFileWriteHashEntryUint64(file, "virtual", stats.virtualBytes);
  CRKFileWriteHashEntryUint64(file, "resident", stats.residentBytes);
  CRKFileWriteHashEntryUint64(file, "user_time", stats.userTime);
  CRKFileWriteHashEntryUint64(file, "sys_time", stats.systemTime);
  CRKFileWriteHashEnd(file);
  CRKFileWriteSectionEnd(file);
}

// The capture's record and log buffers, prepared (and touched) at start so that the capture
// neither allocates nor faults them in. One capture at a time holds them; another one running
// meanwhile writes through its file's own buffer.
constexpr std::uint32_t kCaptureRecordBufferSize = 32 * 1024;
constexpr std::size_t kCaptureLogBufferSize = 4 * 1024;
char gCaptureRecordBuffer[kCaptureRecordBufferSize];
char gCaptureLogBuffer[kCaptureLogBufferSize];
int gCaptureBuffersHeld = 0;

void prepareCaptureBuffers() {
  std::memset(gCaptureRecordBuffer, 0, sizeof gCaptureRecordBuffer);
  std::memset(gCaptureLogBuffer, 0, sizeof gCaptureLogBuffer);
}

// Lends the record buffer to the file and gathers this thread's log lines while it lives, when
// the buffers are free.
class CaptureBuffers {
 public:
  explicit CaptureBuffers(CRKFile* file)
      : file_(file),
        held_(__atomic_exchange_n(&gCaptureBuffersHeld, 1, __ATOMIC_SEQ_CST) == 0),
        log_(held_ ? gCaptureLogBuffer : nullptr, held_ ? kCaptureLogBufferSize : 0) {
    if (held_) CRKFileLendBuffer(file_, gCaptureRecordBuffer, kCaptureRecordBufferSize);
  }
  ~CaptureBuffers() {
    log_.flush();
    if (!held_) return;
    CRKFileLendBuffer(file_, nullptr, 0);
    __atomic_store_n(&gCaptureBuffersHeld, 0, __ATOMIC_SEQ_CST);
  }
  CaptureBuffers(const CaptureBuffers&) = delete;
  CaptureBuffers& operator=(const CaptureBuffers&) = delete;

 private:
  CRKFile* file_;
  bool held_;
  CRKSDKLogBatch log_;
};

}  // namespace

void CRKProcessSetDebuggerAttachedForTesting(int attached) { gDebuggerAttachedOverride = attached; }

void CRKProcessSetCaptureStepHookForTesting(void (*hook)(int step)) { gCaptureStepHook = hook; }

bool CRKProcessDebuggerAttached() {
  if (gDebuggerAttachedOverride >= 0) return gDebuggerAttachedOverride != 0;
  char status[4096];
  if (!readProcFile("/proc/self/status", status, sizeof status)) {
    CRKSDKLog("%s: sysctl failed while trying to get kinfo_proc\n", __func__);
    return false;
  }
  std::uint64_t tracer = 0;
  return procValue(status, "TracerPid", &tracer) && tracer != 0;
}

pid_t CRKProcessCurrentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void CRKProcessInstallParkingHandler() {
  // The unwinder's one-time set-up (its register table, made under a once-lock) runs with a
  // first walk here, so the capture finds it done.
  static const bool prepared = [] {
    prepareCaptureBuffers();
    std::uint64_t frames[4];
    return CRKUnwindStack(nullptr, frames, 4) > 0;
  }();
  (void)prepared;
  platform::ProcessSignals::setRole(platform::ProcessSignals::Role::kThreadCapture,
                                    &parkingHandler);
}

bool CRKProcessInit(CRKProcess* process, pid_t crashedThread, const void* userContext) {
  process->currentThread = CRKProcessCurrentThread();
  process->crashedThread = crashedThread;
  process->userContext = userContext;
  process->threadCount = 0;
  int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    CRKSDKLog("%s: Error: unable to get task threads\n", __func__);
    return false;
  }
  alignas(8) char buffer[4096];
  while (process->threadCount < kCRKMaxThreads) {
    long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      struct Entry {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + offset);
      offset += entry->length;
      if (entry->name[0] < '0' || entry->name[0] > '9') continue;
      pid_t tid = 0;
      for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
      if (process->threadCount < kCRKMaxThreads) process->threads[process->threadCount++] = tid;
    }
  }
  ::close(fd);
  if (process->threadCount == 0) {
    CRKSDKLog("%s: Error: unable to get task threads\n", __func__);
    return false;
  }
  return true;
}

__attribute__((noinline)) bool CRKProcessGetThreadState(CRKMachineContext* context,
                                                        const CRKProcess* process, int index) {
  std::memset(context, 0, sizeof *context);
  pid_t thread = process->threads[index];
  if (thread == process->crashedThread && process->userContext != nullptr) {
    CRKMachineContextFromUserContext(context, process->userContext);
    return true;
  }
  if (thread == process->currentThread) {
    CRKSDKLog("%s: Faking current thread\n", __func__);
    auto frame = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    auto returnAddress = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
    context->fp = frame;
    context->sp = frame + 2 * sizeof(void*);
    context->lr = returnAddress;
    context->pc = returnAddress;
    return true;
  }
  if (isParked(index)) {
    *context = gSlots[index].context;
    return true;
  }
  CRKSDKLog("%s: failed to get thread state\n", __func__);
  return false;
}

void CRKMachineContextFromUserContext(CRKMachineContext* context, const void* userContext) {
  std::memset(context, 0, sizeof *context);
  if (reinterpret_cast<std::uintptr_t>(userContext) < 4096) return;
  const auto* uc = static_cast<const ucontext_t*>(userContext);
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  const int general[12] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI,
                           REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13};
  for (int i = 0; i < 12; ++i) context->general[i] = static_cast<std::uint64_t>(r[general[i]]);
  context->fp = static_cast<std::uint64_t>(r[REG_RBP]);
  context->sp = static_cast<std::uint64_t>(r[REG_RSP]);
  context->lr = 0;
  context->pc = static_cast<std::uint64_t>(r[REG_RIP]);
  context->cpsr = static_cast<std::uint64_t>(r[REG_EFL]);
#elif defined(__aarch64__)
  const auto& m = uc->uc_mcontext;
  for (int i = 0; i < 7; ++i) context->general[i] = m.regs[i];
  for (int i = 7; i < 12; ++i) context->general[i] = m.regs[i + 1];
  context->fp = m.regs[29];
  context->sp = m.sp;
  context->lr = m.regs[30];
  context->pc = m.pc;
  context->cpsr = m.pstate;
#endif
}

std::uint64_t CRKMachineContextGetPC(const CRKMachineContext* context) {
  return context == nullptr ? 0 : context->pc;
}
std::uint64_t CRKMachineContextGetSP(const CRKMachineContext* context) {
  return context == nullptr ? 0 : context->sp;
}
std::uint64_t CRKMachineContextGetFramePointer(const CRKMachineContext* context) {
  return reinterpret_cast<std::uintptr_t>(context) < 4096 ? 0 : context->fp;
}
bool CRKMachineContextSetPC(CRKMachineContext* context, std::uint64_t value) {
  if (context == nullptr) return false;
  context->pc = value;
  return true;
}
bool CRKMachineContextSetSP(CRKMachineContext* context, std::uint64_t value) {
  if (reinterpret_cast<std::uintptr_t>(context) < 4096) return false;
  context->sp = value;
  return true;
}
bool CRKMachineContextSetFramePointer(CRKMachineContext* context, std::uint64_t value) {
  if (reinterpret_cast<std::uintptr_t>(context) < 4096) return false;
  context->fp = value;
  return true;
}

__attribute__((noinline)) int CRKUnwindStack(const void* userContext, std::uint64_t* frames,
                                             int capacity) {
  if (capacity <= 0) return 0;
  // Without a context the walk leaves out its own two frames (this function and the one with
  // the recovery).
  Walk walk = {frames, capacity, 0, 0, userContext == nullptr ? 2 : 0, false, 0};
  if (userContext != nullptr) {
    CRKMachineContext context;
    CRKMachineContextFromUserContext(&context, userContext);
    walk.startPC = context.pc;
  }
  if (!unwindWithRecovery(&walk)) {
    CRKSDKLog("%s: Error: the stack could not be read, stopping\n", __func__);
  }
  // A context whose frame the unwinder did not reach still gives its PC.
  if (walk.count == 0 && walk.startPC >= 4096) frames[walk.count++] = walk.startPC;
  return walk.count;
}

bool CRKSafeReadMemory(std::uintptr_t address, void* destination, std::size_t length) {
  if (address < 4096) return false;
  struct iovec local = {destination, length};
  struct iovec remote = {reinterpret_cast<void*>(address), length};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

bool CRKReadString(std::uintptr_t address, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    char c;
    if (!CRKSafeReadMemory(address + i, &c, 1)) return false;
    if (c == '\0') return true;
  }
  return true;
}

void CRKHandler(CRKFile* file, pid_t crashedThread, const void* userContext) {
  {
    captureStep(kCRKCaptureStepStart);
    CaptureBuffers buffers(file);
    CRKProcess process;
    CRKProcessInit(&process, crashedThread, userContext);
    prepareSlots(process);
    // While the other threads park and walk their stacks, this one walks its own and reads the
    // statistics.
    const Bound bound = boundFromNow();
    requestParking(process);
    captureStep(kCRKCaptureStepParkingRequested);
    walkOwnStack(process);
    const ProcessStats stats = readStats();
    awaitParking(process, bound);
    captureStep(kCRKCaptureStepParked);
    recordAllThreads(file, process);
    recordCrashInfo(file);
    recordQueueNames(file, process);
    recordThreadNames(file, process);
    recordStats(file, stats);
    CRKHostRecordStorage(file);
    resumeAllOtherThreads();
    captureStep(kCRKCaptureStepResumed);
  }
  captureStep(kCRKCaptureStepDone);
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  if (readonly != nullptr && readonly->crashCallbackTarget != nullptr) {
    CRKSDKLog("%s: Performing syncrhonous crash callback - hold onto your butts\n", __func__);
    readonly->crashCallbackTarget->deliverCrashDelegateCallback();
  }
}
