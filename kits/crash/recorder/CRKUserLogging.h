#pragma once

#include "kits/crash/recorder/CRKContext.h"

// Set-up job: the key-value stores and the log and errors pairs.
void CRKUserLoggingInit(CRKLoggingContext* context, CRKLoggingWritableContext* state);
