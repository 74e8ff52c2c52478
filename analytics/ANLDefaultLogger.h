#pragma once

#include <atomic>

#include "analytics/ANLLogger.h"

// Writes to the process log as "VERBOSE: ", "INFO: ", "WARNING: " or "ERROR: " followed by the
// message, when the line's level is within logLevel (warnings and errors at start).
class ANLDefaultLogger : public ANLLogger {
 public:
  void verbose(const std::string& message) override;
  void info(const std::string& message) override;
  void warning(const std::string& message) override;
  void error(const std::string& message) override;
  std::uint32_t logLevel() const override { return logLevel_; }
  void setLogLevel(std::uint32_t level) override { logLevel_ = level; }

 private:
  std::atomic<std::uint32_t> logLevel_{kANLLogLevelWarning};
};
