#include "kits/crash/recorder/CRKBinaryImage.h"
#include "kits/crash/recorder/CRKException.h"
#include "kits/crash/recorder/CRKHost.h"
#include "kits/crash/recorder/CRKMachException.h"
#include "kits/crash/recorder/CRKSignal.h"
#include "kits/crash/recorder/CRKUserLogging.h"

// The set-up jobs not yet built.
void CRKSignalInitialize(CRKSignalContext*) {}
void CRKMachExceptionInit(CRKMachContext*, std::uint32_t) {}
void CRKExceptionInitialize(CRKExceptionContext*, std::uint32_t*) {}
void CRKUserLoggingInit(CRKLoggingContext*, CRKLoggingWritableContext*) {}
