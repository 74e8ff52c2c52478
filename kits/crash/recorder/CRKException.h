#pragma once

#include <cstdint>

#include "kits/crash/recorder/CRKContext.h"

// Set-up job: the terminate handler and the exception files.
void CRKExceptionInitialize(CRKExceptionContext* context, std::uint32_t* customCount);
