#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "analytics/ANLLogger.h"

// The analytics tracker's log: every line goes to the current logger (ANL::sharedLogger()) as
// "AnalyticsKit 3.13 <function> (<file>:<line>): <message>". Use the macros below, which fill in
// the place of the logging statement; the message is only built when the logger writes its level.
class ANLLog {
 public:
  // The current logger: a default logger until one is installed. Never null. Thread-safe.
  static std::shared_ptr<ANLLogger> logger();
  // Installs a logger (nullptr restores a fresh default logger).
  static void setLogger(std::shared_ptr<ANLLogger> logger);

  // Whether the current logger writes lines of the level.
  static bool writes(ANLLogLevel level);
  static void write(ANLLogLevel level, const char* function, const char* file, int line,
                    std::string_view message);
  // The prefix of a line, e.g. "AnalyticsKit 3.13 void ANL::init() (ANL.cpp:42): ".
  static std::string prefix(const char* function, const char* file, int line);
};

#define ANL_LOG_AT(level, message)                                            \
  do {                                                                        \
    if (ANLLog::writes(level))                                                \
      ANLLog::write(level, __PRETTY_FUNCTION__, __FILE__, __LINE__, message); \
  } while (false)
#define ANLLogVerbose(message) ANL_LOG_AT(kANLLogLevelVerbose, message)
#define ANLLogInfo(message) ANL_LOG_AT(kANLLogLevelInfo, message)
#define ANLLogWarning(message) ANL_LOG_AT(kANLLogLevelWarning, message)
#define ANLLogError(message) ANL_LOG_AT(kANLLogLevelError, message)
