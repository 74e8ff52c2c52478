/*
 * Filters the mediation framework's log lines by one process-wide level, an atomic so that threads
 * may set and read it without a lock, and passes the rest to platform::Log.
 */
#include "platform/mediation/MPLogging.h"

#include <atomic>

#include "platform/foundation/Log.h"

namespace platform {

namespace {

std::atomic<int> gLevel{MPLogLevelInfo};

void writeAt(int level, LogLevel logLevel, std::string_view text) {
  // A line at the level itself is written: at 40, Info (30) is dropped.
  if (level < gLevel.load()) return;
  Log::write(logLevel, text);
}

}  // namespace

void MPLogSetLevel(int level) { gLevel = level; }
int MPLogGetLevel() { return gLevel.load(); }

void MPLogDebug(std::string_view text) { writeAt(MPLogLevelDebug, LogLevel::Debug, text); }
void MPLogInfo(std::string_view text) { writeAt(MPLogLevelInfo, LogLevel::Info, text); }
void MPLogWarn(std::string_view text) { writeAt(MPLogLevelWarn, LogLevel::Warning, text); }
void MPLogError(std::string_view text) { writeAt(MPLogLevelError, LogLevel::Error, text); }

}  // namespace platform
