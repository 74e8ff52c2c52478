/*
 * Turns uncaught and reported exceptions into one-line records in the crash record files. An
 * uncaught exception reaches the terminate handler, which rethrows it to read its reason, records
 * it, then calls the handler set before it and aborts. Both kinds meet in CRKExceptionRecord,
 * which picks the file by type: fatal ones are written on the calling thread and followed by the
 * crash capture, non-fatal ones go through the exception queue and count against a limit. The
 * paths, the limit, the count and the saved terminate handler sit in the global context, so set-up
 * has to come before recording.
 */
#include "kits/crash/recorder/CRKException.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>

#include "kits/crash/recorder/CRKDemangleOperation.h"
#include "kits/crash/recorder/CRKProcess.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Symbols.h"
#include "platform/foundation/UncaughtExceptionHandler.h"

namespace {

// This one test decides the file, the thread that writes, whether the limit applies, and whether
// the capture and the notification follow, so a new type is non-fatal unless it is added here.
bool isFatal(std::int32_t type) {
  return type == CRKExceptionTypeObjectiveC || type == CRKExceptionTypeCpp;
}

const char* typeName(std::int32_t type) {
  switch (type) {
    case CRKExceptionTypeObjectiveC:
      return "objective-c";
    case CRKExceptionTypeCpp:
      return "c++";
    case CRKExceptionTypeJavaScript:
      return "javascript";
    case CRKExceptionTypeCustom:
      return "custom";
    default:
      return "unknown";
  }
}

void writeFrames(CRKFile* file, const CRKStackFrames& frames) {
  CRKFileWriteHashKey(file, "frames");
  CRKFileWriteArrayStart(file);
  for (const auto& frame : frames) {
    CRKFileWriteHashStart(file);
    CRKFileWriteHashEntryUint64(file, "pc", frame->address());
    // Symbol, library and file are optional: a frame without one leaves the key out rather than
    // writing null.
    if (frame->symbol())
      CRKFileWriteHashEntryHexEncodedString(file, "symbol", frame->symbol()->c_str());
    CRKFileWriteHashEntryUint64(file, "offset", frame->offset());
    if (frame->library()) {
      CRKFileWriteHashEntryHexEncodedString(file, "library", frame->library()->c_str());
    }
    if (frame->fileName())
      CRKFileWriteHashEntryHexEncodedString(file, "file", frame->fileName()->c_str());
    CRKFileWriteHashEntryUint64(file, "line", frame->lineNumber());
    CRKFileWriteHashEnd(file);
  }
  CRKFileWriteArrayEnd(file);
}

// Exception records are written one at a time: non-fatal ones on the exception queue, a fatal one
// on the thread that threw it, so the capture marks that thread as the crashed one.
std::mutex& recordMutex() {
  // Allocated once and never deleted, so a thread that records while the process is running its
  // static destructors still finds a live mutex.
  static auto* mutex = new std::mutex;
  return *mutex;
}

void recordOnQueue(std::int32_t type, const char* path, const char* name, const char* reason,
                   const CRKStackFrames* frames, bool notify) {
  std::lock_guard lock(recordMutex());
  CRKWritableContext* writable = gCRKContext.writable;
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  if (!isFatal(type)) {
    // With a limit of 8, the record that finds a count of 7 is written and the next is dropped.
    // The count goes up before the file is opened, so a failed open uses up a place too.
    if (writable->exceptionCount >= readonly->exception.maxCustomExceptions) return;
    writable->exceptionCount += 1;
  }
  CRKFile file;
  // Opened for appending, so earlier non-fatal records stay, and unbuffered, so the line is
  // written out at its section end.
  if (!CRKFileInitWithPath(&file, path, false)) {
    CRKSDKLog("%s: Unable to open exception file\n", "CRKExceptionRecord");
    return;
  }
  CRKFileWriteSectionStart(&file, "exception");
  CRKFileWriteHashStart(&file);
  CRKFileWriteHashEntryString(&file, "type", typeName(type));
  // Strings are written without escaping, so a quote or newline in an app's text would break the
  // line; hex keeps it whole.
  CRKFileWriteHashEntryHexEncodedString(&file, "name", name);
  CRKFileWriteHashEntryHexEncodedString(&file, "reason", reason);
  CRKFileWriteHashEntryUint64(
      &file, "time", static_cast<std::uint64_t>(static_cast<std::int64_t>(::time(nullptr))));
  if (frames != nullptr && !frames->empty()) writeFrames(&file, *frames);
  CRKFileWriteHashEnd(&file);
  CRKFileWriteSectionEnd(&file);
  // The exception's line has already been written out here, so it survives if the capture fails.
  // The capture adds to the same file and must come before the close.
  if (isFatal(type)) CRKHandler(&file, CRKProcessCurrentThread(), nullptr);
  CRKFileClose(&file);
  // Told only after the close, when the record is complete. The record mutex is still held, so the
  // target must not record an exception from inside this call.
  if (notify && isFatal(type) && readonly->submissionTarget != nullptr) {
    readonly->submissionTarget->potentiallySubmittableCrashOccurred();
  }
}

std::string demangledTypeName(const std::type_info* type) {
  return CRKDemangleOperation::demangleCppSymbol(type->name());
}

void catchAndRecordActiveException(const std::type_info* type) {
  CRKSDKLog("%s: Recording exception of type '%s'\n", "CRKCatchAndRecordActiveException",
            type->name());
  std::string reason;
  try {
    // A bare throw needs an exception in flight, or it would call std::terminate again; the caller
    // has checked that there is one.
    throw;
  } catch (const platform::Exception& exception) {
    // Recorded with its own name and call stack; returning here keeps it from being recorded a
    // second time as a C++ exception.
    CRKExceptionRecordNSException(exception);
    return;
  } catch (const char* text) {
    reason = text != nullptr ? text : "";
  } catch (const std::string& text) {
    reason = text;
  } catch (const std::exception& exception) {
    reason = exception.what();
  } catch (const std::exception* exception) {
    reason = exception != nullptr ? exception->what() : "";
  } catch (...) {
  }
  // An exception of a type not caught by name above, such as a thrown int, arrives here with an
  // empty reason and is known by its type alone.
  std::string name = demangledTypeName(type);
  CRKExceptionRecord(CRKExceptionTypeCpp, name.c_str(), reason.c_str(), nullptr, true);
}

// Warns that a handler other than the kit's is set: "<what> is '<symbol>' in '<image>'".
void warnOfHandler(const char* what, void* function) {
  // Naming a function of the program may read its symbol table: only for a line that is written.
  if (!platform::Log::writes(platform::LogLevel::Warning)) return;
  std::string symbol = "(null)";
  std::string image = "(null)";
  // "(null)" stays when the lookup finds nothing; "unknown" means it found something but without
  // that name or path.
  if (auto found = platform::Symbols::lookup(function)) {
    symbol = found->name ? found->name : "unknown";
    image = found->imagePath ? found->imagePath : "unknown";
  }
  platform::Log::warning(std::string("[Vovudivirez:Crash] Warning: ") + what + " is '" + symbol +
                         "' in '" + image + "'");
}

}  // namespace

void CRKExceptionInitialize(CRKExceptionContext* context, std::uint32_t* customCount) {
  // Records are appended, so a file left by an earlier launch would mix with this one's. A failure
  // is logged and set-up goes on.
  if (!CRKUnlinkIfExists(context->path)) {
    CRKSDKLog("%s: Unable to reset the exception file %s\n", __func__, std::strerror(errno));
  }
  if (!CRKUnlinkIfExists(context->customPath)) {
    CRKSDKLog("%s: Unable to reset the custom exception file %s\n", __func__, std::strerror(errno));
  }
  // The platform's uncaught-exception dispatch goes behind the kit's handler, which records
  // first and then hands over to it.
  platform::installUncaughtExceptionHook();
  // A fatal exception captures every thread from the throwing one.
  CRKProcessInstallParkingHandler();
  // std::set_terminate returns the handler it replaces, which CRKTerminateHandler later restores
  // and calls.
  context->originalTerminateHandler = std::set_terminate(&CRKTerminateHandler);
  *customCount = 0;
}

void CRKTerminateHandler() {
  CRKSDKLog("%s: C++ terminate handler invoked\n", __func__);
  std::terminate_handler previous = gCRKContext.readonly != nullptr
                                        ? gCRKContext.readonly->exception.originalTerminateHandler
                                        : nullptr;
  // Calling itself as the previous handler would recurse without end, so it is dropped and the
  // process just records and aborts.
  if (previous == &CRKTerminateHandler) {
    CRKSDKLog("%s: Error: original handler was set recursively\n", __func__);
    previous = nullptr;
  }
  if (previous != nullptr) {
    CRKSDKLog("%s: restoring pre-existing handler\n", __func__);
    // Restored before recording, so that a second std::terminate meanwhile goes to the earlier
    // handler, not back here. On the first pass the call returns this handler; getting the
    // previous one back means the restoring was already done, and recording again is given up.
    if (std::set_terminate(previous) == previous) {
      CRKSDKLog("%s: handler has already been restored, aborting\n", __func__);
      std::abort();
    }
  }
  // Null when std::terminate was called with no exception being handled; there is then nothing to
  // rethrow or record.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    CRKSDKLog("%s: no active exception\n", __func__);
  } else if (reinterpret_cast<std::uintptr_t>(type) < 4096) {
    CRKSDKLog("%s: Error: invalid parameter\n", __func__);
  } else {
    catchAndRecordActiveException(type);
  }
  if (previous != nullptr) {
    CRKSDKLog("%s: invoking pre-existing handler\n", __func__);
    // A terminate handler should not return, but if this one does, the abort below still ends the
    // process.
    previous();
  }
  CRKSDKLog("%s: aborting\n", __func__);
  std::abort();
}

void CRKExceptionRecordNSException(const platform::Exception& exception) {
  CRKSDKLog("%s: Recording an NSException\n", __func__);
  CRKStackFrames frames;
  for (std::uintptr_t address : exception.callStackReturnAddresses()) {
    frames.push_back(CRKStackFrame::stackFrameWithAddress(address));
  }
  // Passing the local frames by address works because recording finishes before the call returns.
  CRKExceptionRecord(CRKExceptionTypeObjectiveC, exception.name().c_str(),
                     exception.reason().c_str(), &frames, true);
}

void CRKExceptionRecord(std::int32_t type, const char* name, const char* reason,
                        const CRKStackFrames* frames, bool notify) {
  if (!CRKContextIsInitialized()) return;
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  const char* path = isFatal(type) ? readonly->exception.path : readonly->exception.customPath;
  CRKSDKLog("%s: Recording an exception structure (%d, %d)\n", __func__, notify ? 1 : 0,
            isFatal(type) ? 1 : 0);
  if (isFatal(type)) {
    // Recorded as a crash is: a thread that crashed first records alone and ends the process.
    // The claim ends with the record, so that the abort which follows records its signal.
    const CRKCrashClaim claim = CRKContextClaimCrashRecording();
    if (claim == CRKCrashClaim::HeldByOther) CRKContextWaitForTheRecordingThread();
    recordOnQueue(type, path, name, reason, frames, notify);
    // Only the call that took the claim gives it back; one already in place is left to its holder.
    if (claim == CRKCrashClaim::Claimed) CRKContextReleaseCrashRecording();
  } else {
    // The block captures the caller's pointers by reference, so it has to be run with sync: the
    // caller waits until they have been used.
    CRKExceptionQueue()->sync([&] { recordOnQueue(type, path, name, reason, frames, notify); });
  }
  CRKSDKLog("%s: Finished recording an exception structure\n", __func__);
}

void CRKExceptionCheckHandlers() {
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  // With a debugger attached the check is skipped; without a context it still runs.
  if (readonly != nullptr && readonly->debuggerAttached) return;
  std::terminate_handler current = std::get_terminate();
  if (current != &CRKTerminateHandler) {
    warnOfHandler("std::get_terminate", reinterpret_cast<void*>(current));
  }
  if (auto handler = platform::getUncaughtExceptionHandler()) {
    warnOfHandler("NSUncaughtExceptionHandler", reinterpret_cast<void*>(handler));
  }
}
