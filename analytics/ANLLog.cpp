/*
 * Holds the process-wide logger behind a mutex and passes formatted lines to it. The lock covers
 * only fetching or replacing the pointer, so a logger's own methods run without it and may
 * themselves log.
 */
#include "analytics/ANLLog.h"

#include <mutex>

#include "analytics/ANLDefaultLogger.h"
#include "analytics/ANLHitKeys.h"

namespace {
// Guards gLogger.
std::mutex gLoggerMutex;
std::shared_ptr<ANLLogger> gLogger;
}  // namespace

std::shared_ptr<ANLLogger> ANLLog::logger() {
  std::lock_guard lock(gLoggerMutex);
  // Created on first use, under the lock, so concurrent first callers get the same logger.
  if (!gLogger) gLogger = std::make_shared<ANLDefaultLogger>();
  return gLogger;
}

void ANLLog::setLogger(std::shared_ptr<ANLLogger> logger) {
  std::lock_guard lock(gLoggerMutex);
  gLogger = logger ? std::move(logger) : std::make_shared<ANLDefaultLogger>();
}

std::string ANLLog::prefix(const char* function, const char* file, int line) {
  std::string_view path(file);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(kANLSdkName) + " " + kANLSdkVersion + " " + function + " (" +
         std::string(path) + ":" + std::to_string(line) + "): ";
}

bool ANLLog::writes(ANLLogLevel level) { return logger()->logLevel() >= level; }

void ANLLog::write(ANLLogLevel level, const char* function, const char* file, int line,
                   std::string_view message) {
  // This shared pointer keeps the logger alive for the whole call even if another thread installs
  // a new one.
  auto target = logger();
  // Checked again because callers can skip the macros, and the logger may have changed since their
  // check.
  if (target->logLevel() < level) return;
  std::string text = prefix(function, file, line);
  text += message;
  switch (level) {
    case kANLLogLevelVerbose:
      target->verbose(text);
      break;
    case kANLLogLevelInfo:
      target->info(text);
      break;
    case kANLLogLevelWarning:
      target->warning(text);
      break;
    case kANLLogLevelError:
      target->error(text);
      break;
    case kANLLogLevelNone:
      break;
  }
}
