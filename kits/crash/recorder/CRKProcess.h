#pragma once

#include "kits/crash/recorder/CRKContext.h"
