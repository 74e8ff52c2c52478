/*
 * Exercises the log macros and the default logger's level filter, reading the written lines back
 * through a capture object created first in each test.
 */
#include "analytics/ANLLog.h"

#include <gtest/gtest.h>

#include "analytics/ANLDefaultLogger.h"
#include "testing/LogCapture.h"

namespace {

TEST(ANLLogTest, LinesCarryThePrefixAndPassTheDefaultLoggersLevel) {
  zvtest::LogCapture capture;
  // Installs a fresh default logger, so a logger or level set earlier cannot affect the result.
  ANLLog::setLogger(nullptr);
  ANLLogWarning("careful");
  ANLLogVerbose("chatter");
  // Only the warning arrives; the verbose line is above the default level.
  ASSERT_EQ(capture.texts().size(), 1u);
  const std::string line = capture.texts()[0];
  EXPECT_EQ(line.rfind("WARNING: AnalyticsKit 3.13 ", 0), 0u) << line;
  EXPECT_NE(line.find("(ANLLog_test.cpp:"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("): careful")) << line;
}

TEST(ANLLogTest, DefaultLoggerWritesUpToItsLevel) {
  zvtest::LogCapture capture;
  ANLDefaultLogger logger;
  logger.setLogLevel(kANLLogLevelInfo);
  logger.verbose("v");
  logger.info("i");
  logger.warning("w");
  logger.error("e");
  // At this level even errors are dropped, so "silent" is missing from the expected lines.
  logger.setLogLevel(kANLLogLevelNone);
  logger.error("silent");
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"INFO: i", "WARNING: w", "ERROR: e"}));
}

}  // namespace
