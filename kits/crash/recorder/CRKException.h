#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kits/crash/recorder/CRKContext.h"
#include "kits/crash/recorder/CRKStackFrame.h"
#include "platform/foundation/Exception.h"

// Exception records: uncaught exceptions through the kit's terminate handler (fatal, followed by
// the capture) and the app's custom and script exceptions (non-fatal, up to a limit a launch).

enum CRKExceptionType : std::int32_t {
  CRKExceptionTypeObjectiveC = 1,
  CRKExceptionTypeCpp = 2,
  CRKExceptionTypeJavaScript = 3,
  CRKExceptionTypeCustom = 4,
};

using CRKStackFrames = std::vector<std::shared_ptr<CRKStackFrame>>;

// Set-up job: the files, the terminate handler (after the platform's own hook, which it hands
// over to) and the count.
void CRKExceptionInitialize(CRKExceptionContext* context, std::uint32_t* customCount);
[[noreturn]] void CRKTerminateHandler();
void CRKExceptionRecordNSException(const platform::Exception& exception);
void CRKExceptionRecord(std::int32_t type, const char* name, const char* reason,
                        const CRKStackFrames* frames, bool notify);
// Warns through the console when the terminate handler is not the kit's or an uncaught-exception
// handler is set.
void CRKExceptionCheckHandlers();
