#pragma once

#include "kits/crash/recorder/CRKContext.h"

// Set-up job: the alternate stack and the handlers of the seven crash signals.
void CRKSignalInitialize(CRKSignalContext* context);
