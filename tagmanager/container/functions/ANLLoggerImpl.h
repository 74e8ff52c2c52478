#pragma once

#include <cstdint>
#include <string>

#include "analytics/ANLLogger.h"

// The analytics tracker's logger while the tag manager runs analytics tags: every message goes to
// the tag manager's log at the same level, and the level is the tag manager's.
class ANLLoggerImpl final : public ANLLogger {
 public:
  static constexpr const char* kSetLogLevelWarning =
      "ANL uses TAG logger. Please use TAGManager.logger.logLevel instead.";

  void verbose(const std::string& message) override;
  void info(const std::string& message) override;
  void warning(const std::string& message) override;
  void error(const std::string& message) override;
  // The tag manager's current level in analytics terms.
  std::uint32_t logLevel() const override;
  // Changes nothing: the level belongs to the tag manager's logger (warned).
  void setLogLevel(std::uint32_t level) override;

  // Verbose and debug read as verbose; anything outside the tag manager's levels as none.
  static std::uint32_t anlLogLevelFromTagLogLevel(int level);
};
