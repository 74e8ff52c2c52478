#pragma once

#include <signal.h>

#include <cstdint>
#include <exception>
#include <memory>

#include "kits/crash/recorder/CRKAllocator.h"
#include "kits/crash/recorder/CRKFile.h"
#include "platform/dispatch/DispatchQueue.h"

// The crash recorder's process-wide state. Everything the crash path needs (paths, stacks, saved
// handlers, limits) is prepared at launch by CRKContextInitialize in one guarded mapping; the
// read-only part is write-protected once set up, and what changes at crash time lives in the
// writable part.

// Told after a fatal exception was recorded.
class CRKSubmissionTarget {
 public:
  virtual ~CRKSubmissionTarget() = default;
  virtual void potentiallySubmittableCrashOccurred() = 0;
};

// Called synchronously at the end of each crash capture, on the crashing thread.
class CRKCrashCallbackTarget {
 public:
  virtual ~CRKCrashCallbackTarget() = default;
  virtual void deliverCrashDelegateCallback() = 0;
};

// What the crash reporting controller hands in; read only during initialization. The caller
// keeps it and its texts valid until every set-up job has run, late ones included.
struct CRKContextParameters {
  const char* apiKey = nullptr;
  CRKSubmissionTarget* submissionTarget = nullptr;
  bool firstInstall = false;
  CRKCrashCallbackTarget* crashCallbackTarget = nullptr;
  const char* customBundleIdentifier = nullptr;
  const char* reportDirectory = nullptr;
  const char* sessionIdentifier = nullptr;
  const char* installIdentifier = nullptr;
  const char* betaToken = nullptr;
  std::uint32_t machExceptionMaskToKeep = 0;
  bool errorReportingEnabled = true;
  bool customExceptionsEnabled = true;
  std::uint32_t maxCustomExceptions = 0;
  std::uint32_t errorLogBufferSize = 0;
  std::uint32_t logBufferSize = 0;
  std::uint32_t maxCustomKeys = 0;
  // Runs the start's jobs on the calling thread, one after the other, rather than side by side
  // on the global queue: for a process that lives a moment, the threads and their hand-offs cost
  // more than the jobs.
  bool startOnCallingThread = false;
};

inline constexpr int kCRKHandledSignalCount = 7;
inline constexpr int kCRKMachMaxOriginalHandlers = 14;
inline constexpr int kCRKBinaryImageNodeCount = 512;
inline constexpr std::size_t kCRKStackSize = 256 * 1024;

struct CRKBinaryImageContext {
  const char* path = nullptr;
};

struct CRKExceptionContext {
  const char* path = nullptr;
  const char* customPath = nullptr;
  std::terminate_handler originalTerminateHandler = nullptr;
  std::uint32_t maxCustomExceptions = 0;
};

struct CRKHostContext {
  const char* documentsPath = nullptr;
  std::uint32_t pageSize = 0;
};

struct CRKSignalContext {
  const char* path = nullptr;
  stack_t originalStack;
};

struct CRKMachContext {
  std::uint32_t port = 0;
  std::uint64_t thread = 0;
  const char* path = nullptr;
  std::uint32_t mask = 0;
  std::uint32_t originalCount = 0;
  std::uint32_t masks[kCRKMachMaxOriginalHandlers];
  std::uint32_t ports[kCRKMachMaxOriginalHandlers];
  std::int32_t behaviors[kCRKMachMaxOriginalHandlers];
  std::int32_t flavors[kCRKMachMaxOriginalHandlers];
};

struct CRKUserLoggingKVStorage {
  const char* incrementalPath = nullptr;
  const char* compactedPath = nullptr;
  std::uint32_t compactionThreshold = 0;
  std::uint32_t maxCount = 0;
};

struct CRKUserLoggingABStorage {
  const char* aPath = nullptr;
  const char* bPath = nullptr;
  std::uint32_t maxSize = 0;
};

struct CRKLoggingContext {
  CRKUserLoggingKVStorage userKVStorage;
  CRKUserLoggingKVStorage internalKVStorage;
  CRKUserLoggingABStorage logStorage;
  CRKUserLoggingABStorage errorStorage;
};

struct CRKReadOnlyContext {
  std::uint8_t initialized = 0;
  std::uint8_t debuggerAttached = 0;
  const char* sdkLogPath = nullptr;
  void* signalStack = nullptr;
  void* machStack = nullptr;
  CRKSubmissionTarget* submissionTarget = nullptr;
  CRKCrashCallbackTarget* crashCallbackTarget = nullptr;
  std::uint8_t firstInstall = 0;
  CRKBinaryImageContext binaryimage;
  CRKExceptionContext exception;
  CRKHostContext host;
  CRKSignalContext signal;
  CRKMachContext machException;
  CRKLoggingContext logging;
};

// A loaded image; free while its base is 0. The base is the key, swapped atomically.
struct CRKBinaryImageNode {
  std::uintptr_t baseAddress = 0;
  std::uint64_t size = 0;
  std::uintptr_t crashInfo = 0;
};

struct CRKBinaryImageWritableContext {
  CRKFile file;
  CRKBinaryImageNode nodes[kCRKBinaryImageNodeCount];
};

struct CRKLoggingWritableContext {
  const char* activeLogPath = nullptr;
  const char* activeErrorPath = nullptr;
  std::uint32_t userKVCount = 0;
  std::uint32_t internalKVCount = 0;
};

struct CRKWritableContext {
  std::int32_t sdkLogFd = -1;
  std::uint8_t crashOccurred = 0;
  CRKBinaryImageWritableContext binaryImage;
  CRKLoggingWritableContext logging;
  std::uint32_t exceptionCount = 0;
};

// The process-wide reference to the contexts.
struct CRKContext {
  CRKReadOnlyContext* readonly = nullptr;
  CRKWritableContext* writable = nullptr;
  CRKAllocator* allocator = nullptr;
};
extern CRKContext gCRKContext;

// The recorder's serial queues: key-value and error logging, binary images, exceptions.
platform::QueuePtr CRKLoggingQueue();
platform::QueuePtr CRKBinaryImagesQueue();
platform::QueuePtr CRKExceptionQueue();

inline constexpr std::size_t kCRKReadWriteRegionSize = 536'632;
inline constexpr std::size_t kCRKReadOnlyRegionSize = 16'856;

// Prepares the contexts and runs the set-up jobs; returns when they are done and the context
// is marked initialized, or after 5 s on the Clock, whichever comes first (late jobs go on).
void CRKContextInitialize(const CRKContextParameters* parameters);
bool CRKContextIsInitialized();
// False when no initialized context; true when a crash was already recorded; else marks one.
bool CRKContextMarkAndCheckIfCrashed();

// One thread at a time records a crash: the first to claim it. Async-signal-safe.
enum class CRKCrashClaim {
  Claimed,     // the caller records
  HeldBySelf,  // the caller crashed while recording
  HeldByOther  // another thread records: the caller waits for it to end the process
};
CRKCrashClaim CRKContextClaimCrashRecording();
// Ends the caller's claim, for a recording that does not end the process itself (a fatal
// exception's, followed by the abort's).
void CRKContextReleaseCrashRecording();
// Blocks the calling thread for the rest of the process, all signals let through (so the
// recording thread's capture parks it). For a thread that crashed while another records: it
// never returns to its faulting code, and the recording thread ends the process by its own
// crash. Async-signal-safe.
[[noreturn]] void CRKContextWaitForTheRecordingThread();
// The directory's path with the name appended, copied into the read-only region.
const char* CRKContextPathForFileName(const char* directory, const char* name);
// A copy of the text from the read-only region (null for null).
const char* CRKDuplicateString(const char* text);

// Whether a debugger traces the process ("TracerPid" of /proc/self/status).
bool CRKProcessDebuggerAttached();
// Tests decide what CRKProcessDebuggerAttached answers (-1: ask the system).
void CRKProcessSetDebuggerAttachedForTesting(int attached);

// The set-up jobs' hook for tests: runs at the start of the metadata job when set.
void CRKContextSetMetadataJobHookForTesting(void (*hook)());
