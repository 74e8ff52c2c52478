#include "kits/crash/recorder/CRKUserLogging.h"

// The set-up job not yet built.
void CRKUserLoggingInit(CRKLoggingContext*, CRKLoggingWritableContext*) {}
