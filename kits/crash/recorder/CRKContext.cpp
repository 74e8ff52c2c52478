/*
 * Builds the crash recorder's process-wide state at launch and answers the few questions the crash
 * path asks of it later. CRKContextInitialize has baseInit place both contexts in a new allocator,
 * then runs set-up jobs that each fill their own part of the read-only context. Only when all jobs
 * are done is the initialized flag set and the read-only region protected, so paths and limits
 * must be written before that point. At crash time the claim functions share one thread id, and
 * the crash mark lives in the writable context.
 */
#include "kits/crash/recorder/CRKContext.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "kits/crash/recorder/CRKBinaryImage.h"
#include "kits/crash/recorder/CRKException.h"
#include "kits/crash/recorder/CRKHost.h"
#include "kits/crash/recorder/CRKMachException.h"
#include "kits/crash/recorder/CRKProcess.h"
#include "kits/crash/recorder/CRKSignal.h"
#include "kits/crash/recorder/CRKUserLogging.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/foundation/Log.h"

CRKContext gCRKContext;

namespace {

// The mutex guards the three pointers, not the queues' work: baseInit replaces them while other
// threads may be asking for one.
struct Queues {
  std::mutex mutex;
  platform::QueuePtr logging;
  platform::QueuePtr binaryImages;
  platform::QueuePtr exception;
};

// The instance is never deleted, so a thread that asks for a queue while static objects are
// destroyed at exit still finds the mutex alive.
Queues& queues() {
  static Queues* instance = new Queues;
  return *instance;
}

void (*gMetadataJobHook)() = nullptr;

// The thread recording a crash, 0 while none is. Never reset by a new context: a crash belongs
// to the process.
pid_t gRecordingThread = 0;

// A zero-filled block of the read-write region. The mapping's pages come zero-filled and no
// block is ever handed out twice, so only a block that fell back to malloc is cleared: clearing
// the mapping would only touch (and so fault in) pages a crash may never use.
void* allocateZeroed(CRKAllocator* allocator, std::size_t size) {
  void* block = CRKAllocatorSafeAllocate(allocator, size, CRKAllocationRegionReadWrite);
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  // The lower bound is tested first, so the subtraction cannot wrap, and the null test comes
  // before any field of the allocator is read.
  const bool fromMapping = allocator != nullptr && address >= allocator->readWrite.start &&
                           address - allocator->readWrite.start < allocator->readWrite.size;
  if (block != nullptr && !fromMapping) std::memset(block, 0, size);
  return block;
}

// Each call makes new queues, a new allocator and new contexts, so a repeated initialization
// starts with no crash marked and the initialized flag at 0.
void baseInit() {
  {
    Queues& q = queues();
    std::lock_guard lock(q.mutex);
    q.logging = platform::DispatchQueue::serial("ror.uvazevu.zezovavevoz.era.dudurud");
    q.binaryImages = platform::DispatchQueue::serial("zav.ivivozi.vedarovizuz.iva.binary-images");
    q.exception = platform::DispatchQueue::serial("zav.ivivozi.vedarovizuz.iva.exception");
  }
  CRKAllocator* allocator = CRKAllocatorCreate(kCRKReadWriteRegionSize, kCRKReadOnlyRegionSize);
  auto* readonly = static_cast<CRKReadOnlyContext*>(
      CRKAllocatorSafeAllocate(allocator, sizeof(CRKReadOnlyContext), CRKAllocationRegionReadOnly));
  new (readonly) CRKReadOnlyContext{};
  // Only the pointers go into the read-only context; the stacks themselves must stay writable
  // after the protection. Together they take 524,288 of the region's 536,632 bytes, which leaves
  // 12,344 for the writable context.
  readonly->machStack = allocateZeroed(allocator, kCRKStackSize);
  readonly->signalStack = allocateZeroed(allocator, kCRKStackSize);
  auto* writable = static_cast<CRKWritableContext*>(CRKAllocatorSafeAllocate(
      allocator, sizeof(CRKWritableContext), CRKAllocationRegionReadWrite));
  new (writable) CRKWritableContext{};
  writable->sdkLogFd = -1;
  writable->crashOccurred = 0;
  readonly->initialized = 0;
  gCRKContext.allocator = allocator;
  gCRKContext.writable = writable;
  gCRKContext.readonly = readonly;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The member pointer lets the three accessors share one locked read. The lock covers only the
// copy, not what the caller does with the queue.
platform::QueuePtr queue(platform::QueuePtr Queues::*member) {
  Queues& q = queues();
  std::lock_guard lock(q.mutex);
  return q.*member;
}

}  // namespace

platform::QueuePtr CRKLoggingQueue() { return queue(&Queues::logging); }
platform::QueuePtr CRKBinaryImagesQueue() { return queue(&Queues::binaryImages); }
platform::QueuePtr CRKExceptionQueue() { return queue(&Queues::exception); }

// The length counts the terminating null, so "sdk.log" takes 8 bytes. Call it before the region is
// protected: later requests are served by malloc instead.
const char* CRKDuplicateString(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(
      CRKAllocatorSafeAllocate(gCRKContext.allocator, length, CRKAllocationRegionReadOnly));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// A null directory gives a null path, not a relative one. The temporary std::string may use the
// heap, so this belongs to launch and not to a signal handler.
const char* CRKContextPathForFileName(const char* directory, const char* name) {
  if (directory == nullptr || name == nullptr) return nullptr;
  std::string path = std::string(directory) + "/" + name;
  return CRKDuplicateString(path.c_str());
}

void CRKContextSetMetadataJobHookForTesting(void (*hook)()) { gMetadataJobHook = hook; }

void CRKContextInitialize(const CRKContextParameters* parameters) {
  if (parameters == nullptr) return;
  baseInit();
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  CRKWritableContext* writable = gCRKContext.writable;
  const char* directory = parameters->reportDirectory;

  // The last launch's log goes first, before any step below calls CRKSDKLog; removed later, it
  // would take this launch's lines with it.
  readonly->sdkLogPath = CRKContextPathForFileName(directory, "sdk.log");
  if (readonly->sdkLogPath != nullptr && !CRKUnlinkIfExists(readonly->sdkLogPath)) {
    platform::Log::error(
        std::string("[Vovudivirez:Crash] Unable to write initialize SDK write paths ") +
        std::strerror(errno));
  }
  // Settled before the jobs are queued, because the choice of handler jobs below reads it.
  readonly->debuggerAttached = CRKProcessDebuggerAttached() ? 1 : 0;
  readonly->submissionTarget = parameters->submissionTarget;
  readonly->crashCallbackTarget = parameters->crashCallbackTarget;
  readonly->firstInstall = parameters->firstInstall ? 1 : 0;

  platform::DispatchGroup jobs;
  auto global = platform::DispatchQueue::global();
  const bool here = parameters->startOnCallingThread;
  // Jobs may still run after this function has timed out and returned, so they capture their
  // pointers by value; only this helper, used within the function, captures by reference.
  auto run = [&](platform::DispatchQueue::Task job) {
    if (here)
      job();
    else
      jobs.async(global, std::move(job));
  };
  run([] { CRKHostInitialize(&gCRKContext.readonly->host); });
  run([readonly, writable, parameters, directory] {
    CRKLoggingContext& logging = readonly->logging;
    // The switch is folded into the limit: a buffer size of 1000 with error reporting off is
    // stored as 0.
    logging.errorStorage.maxSize =
        parameters->errorReportingEnabled ? parameters->errorLogBufferSize : 0;
    logging.logStorage.maxSize = parameters->logBufferSize;
    logging.userKVStorage.maxCount = parameters->maxCustomKeys;
    logging.internalKVStorage.maxCount = 32;
    logging.errorStorage.aPath = CRKContextPathForFileName(directory, "errors_a.crkrecord");
    logging.errorStorage.bPath = CRKContextPathForFileName(directory, "errors_b.crkrecord");
    logging.logStorage.aPath = CRKContextPathForFileName(directory, "log_a.crkrecord");
    logging.logStorage.bPath = CRKContextPathForFileName(directory, "log_b.crkrecord");
    logging.userKVStorage.incrementalPath =
        CRKContextPathForFileName(directory, "user_incremental_kv.crkrecord");
    logging.userKVStorage.compactedPath =
        CRKContextPathForFileName(directory, "user_compacted_kv.crkrecord");
    logging.internalKVStorage.incrementalPath =
        CRKContextPathForFileName(directory, "internal_incremental_kv.crkrecord");
    logging.internalKVStorage.compactedPath =
        CRKContextPathForFileName(directory, "internal_compacted_kv.crkrecord");
    // Comes last in the job because it is handed the paths and limits filled in above.
    CRKUserLoggingInit(&logging, &writable->logging);
  });
  run([readonly, writable, directory, here] {
    readonly->binaryimage.path = CRKContextPathForFileName(directory, "binary_images.crkrecord");
    CRKBinaryImageInit(&readonly->binaryimage, &writable->binaryImage, here);
  });
  if (!readonly->debuggerAttached) {
    // Called directly and not as a job: an alternate signal stack belongs to the thread that sets
    // it, and a job could run on a worker thread.
    CRKSignalInstallAltStack(&readonly->signal);
    run([readonly, directory] {
      readonly->signal.path = CRKContextPathForFileName(directory, "signal.crkrecord");
      CRKSignalInitialize(&readonly->signal);
    });
    run([readonly, parameters, directory] {
      readonly->machException.path =
          CRKContextPathForFileName(directory, "mach_exception.crkrecord");
      CRKMachExceptionInit(&readonly->machException, parameters->machExceptionMaskToKeep);
    });
    run([readonly, writable, parameters, directory] {
      readonly->exception.path = CRKContextPathForFileName(directory, "exception.crkrecord");
      readonly->exception.customPath =
          CRKContextPathForFileName(directory, "custom_exception.crkrecord");
      readonly->exception.maxCustomExceptions =
          parameters->customExceptionsEnabled ? parameters->maxCustomExceptions : 0;
      CRKExceptionInitialize(&readonly->exception, &writable->exceptionCount);
    });
  } else {
    CRKSDKLog("%s: Debugger present - not installing handlers\n", __func__);
  }
  run([parameters, directory] {
    if (gMetadataJobHook != nullptr) gMetadataJobHook();
    CRKContextRecordMetadata(directory, parameters);
  });
  CRKAllocator* allocator = gCRKContext.allocator;
  // The jobs, then the flag: callers count the recorder as started once this returns.
  auto started = [readonly, allocator] {
    // The flag lies in the read-only region, so it must be written before the protection; the same
    // store afterwards would fault. A failed protection is only logged, and the recorder still
    // counts as initialized.
    readonly->initialized = 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!CRKAllocatorProtect(allocator)) {
      CRKSDKLog("%s: Error: Memory protection failed\n", "CRKContextInitialize");
    }
  };
  if (here) return started();
  // A second group is needed because the wait must cover started() as well as the jobs. It is
  // entered before the notification is registered, so the wait cannot find it empty, and the
  // callback holds its own copy in case this function returns first.
  platform::DispatchGroup finished;
  finished.enter();
  jobs.notify(global, [started, finished]() mutable {
    started();
    finished.leave();
  });
  if (!finished.wait(5)) CRKSDKLog("%s: Error: Delayed initialization\n", __func__);
}

bool CRKContextIsInitialized() {
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  // A null or other tiny pointer counts as no context and is not dereferenced.
  if (reinterpret_cast<std::uintptr_t>(readonly) < 4096) return false;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return readonly->initialized != 0;
}

CRKCrashClaim CRKContextClaimCrashRecording() {
  const pid_t self = CRKProcessCurrentThread();
  pid_t holder = 0;
  // On failure the exchange writes the current holder into holder. If thread 120 holds the claim,
  // a second call from 120 gives HeldBySelf and one from 121 gives HeldByOther. The strong form is
  // used since a spurious failure would leave holder at 0 and be taken for another thread.
  if (__atomic_compare_exchange_n(&gRecordingThread, &holder, self, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST)) {
    return CRKCrashClaim::Claimed;
  }
  return holder == self ? CRKCrashClaim::HeldBySelf : CRKCrashClaim::HeldByOther;
}

void CRKContextReleaseCrashRecording() {
  pid_t self = CRKProcessCurrentThread();
  // Swaps to 0 only if the caller is the holder, so a call from any other thread changes nothing.
  __atomic_compare_exchange_n(&gRecordingThread, &self, 0, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
}

void CRKContextWaitForTheRecordingThread() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // pause returns whenever a signal handler has run, so it is called again without end.
  for (;;) ::pause();
}

// False covers both "first crash" and "no initialized context"; a caller that must tell them apart
// has to ask CRKContextIsInitialized.
bool CRKContextMarkAndCheckIfCrashed() {
  if (gCRKContext.writable == nullptr || !CRKContextIsInitialized()) return false;
  if (gCRKContext.writable->crashOccurred) return true;
  gCRKContext.writable->crashOccurred = 1;
  return false;
}
