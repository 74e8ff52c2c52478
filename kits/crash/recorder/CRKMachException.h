#pragma once

#include <cstdint>

#include "kits/crash/recorder/CRKContext.h"

// Set-up job of the exception-port catcher.
void CRKMachExceptionInit(CRKMachContext* context, std::uint32_t maskToKeep);
