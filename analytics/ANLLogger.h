#pragma once

#include <cstdint>
#include <string>

// Log levels of the analytics loggers: a logger writes the lines at or below its level.
enum ANLLogLevel : std::uint32_t {
  kANLLogLevelNone = 0,
  kANLLogLevelError = 1,
  kANLLogLevelWarning = 2,
  kANLLogLevelInfo = 3,
  kANLLogLevelVerbose = 4,
};

// Where the analytics tracker writes its log lines. Callers may install their own (the tag
// manager bridges it to its logger). Called from any thread.
class ANLLogger {
 public:
  virtual ~ANLLogger() = default;
  virtual void verbose(const std::string& message) = 0;
  virtual void info(const std::string& message) = 0;
  virtual void warning(const std::string& message) = 0;
  virtual void error(const std::string& message) = 0;
  virtual std::uint32_t logLevel() const = 0;
  virtual void setLogLevel(std::uint32_t level) = 0;
};
