/*
 * Each method compares the atomic threshold with its own level and leaves the prefixing and the
 * write to one shared helper, which does nothing for a disabled level.
 */
#include "analytics/ANLDefaultLogger.h"

#include "platform/foundation/Log.h"

using platform::Log;
using platform::LogLevel;

namespace {
void writeIf(bool enabled, LogLevel level, const char* tag, const std::string& message) {
  if (enabled) Log::write(level, std::string(tag) + message);
}
}  // namespace

void ANLDefaultLogger::verbose(const std::string& message) {
  // Written at LogLevel::Info just as info() does, so only the prefix tells the two apart.
  writeIf(logLevel_ >= kANLLogLevelVerbose, LogLevel::Info, "VERBOSE: ", message);
}

void ANLDefaultLogger::info(const std::string& message) {
  writeIf(logLevel_ >= kANLLogLevelInfo, LogLevel::Info, "INFO: ", message);
}

void ANLDefaultLogger::warning(const std::string& message) {
  writeIf(logLevel_ >= kANLLogLevelWarning, LogLevel::Warning, "WARNING: ", message);
}

void ANLDefaultLogger::error(const std::string& message) {
  writeIf(logLevel_ >= kANLLogLevelError, LogLevel::Error, "ERROR: ", message);
}
