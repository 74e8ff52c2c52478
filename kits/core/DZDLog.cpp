/*
 * Passes the kits' lines to the platform log; debug lines go out only while an atomic switch, off
 * at start, is on.
 */
#include "kits/core/DZDLog.h"

#include <atomic>

#include "platform/foundation/Log.h"

namespace {
std::atomic<bool> gDebug{false};
}

void DZDLogProblem(std::string_view line) { platform::Log::warning(line); }

void DZDLogDebug(std::string_view line) {
  if (gDebug.load()) platform::Log::info(line);
}

bool DZDDebugEnabled() { return gDebug.load(); }

void DZDSetDebugEnabled(bool enabled) { gDebug.store(enabled); }
