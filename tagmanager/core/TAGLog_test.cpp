/*
 * Checks the level filter of the default logger and the swapping of loggers by sending one message
 * of each level through TAGLog. LogCapture shows what reached the process log, and RecordingLogger
 * what reached an installed logger. The current logger is shared by the whole process, so each
 * test installs its own and puts a fresh TAGDefaultLogger back at its end.
 */
#include "tagmanager/core/TAGLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/LogCapture.h"

namespace {

class RecordingLogger : public TAGLogger {
 public:
  void error(std::string_view m) override { lines.push_back("E " + std::string(m)); }
  void warning(std::string_view m) override { lines.push_back("W " + std::string(m)); }
  void info(std::string_view m) override { lines.push_back("I " + std::string(m)); }
  void debug(std::string_view m) override { lines.push_back("D " + std::string(m)); }
  void verbose(std::string_view m) override { lines.push_back("V " + std::string(m)); }
  void setLogLevel(int level) override { level_ = level; }
  int logLevel() const override { return level_; }
  std::vector<std::string> lines;

 private:
  int level_ = 1;
};

void logAllFive() {
  TAGLog::verbose("v");
  TAGLog::debug("d");
  TAGLog::info("i");
  TAGLog::warning("w");
  TAGLog::error("e");
}

TEST(TAGLogTest, DefaultLoggerPrintsFromItsLevelUp) {
  auto logger = std::make_shared<TAGDefaultLogger>();
  TAGLog::setLogger(logger);
  EXPECT_EQ(TAGLog::logLevel(), kTAGLoggerLogLevelWarning);
  // Level 3 passes warning and error, hence 2 lines. Level -1 turns into a huge number in the
  // unsigned comparison, so nothing prints.
  struct Case {
    int level;
    std::size_t lines;
  } cases[] = {{3, 2}, {0, 5}, {4, 1}, {5, 0}, {-1, 0}};
  for (const auto& c : cases) {
    zvtest::LogCapture capture;
    logger->setLogLevel(c.level);
    logAllFive();
    EXPECT_EQ(capture.lines().size(), c.lines) << c.level;
    if (c.level == 3) {
      EXPECT_EQ(capture.texts().at(0), "TagManager warning: w");
      EXPECT_EQ(capture.texts().at(1), "TagManager error: e");
    }
  }
  TAGLog::setLogger(std::make_shared<TAGDefaultLogger>());
}

TEST(TAGLogTest, AnInstalledLoggerReplacesTheDefaultOne) {
  auto recording = std::make_shared<RecordingLogger>();
  zvtest::LogCapture capture;
  TAGLog::setLogger(recording);
  // The level is only reported here: RecordingLogger does not filter by it, so the verbose line
  // arrives although level 1 would exclude it.
  EXPECT_EQ(TAGLog::logLevel(), 1);
  logAllFive();
  EXPECT_EQ(recording->lines, (std::vector<std::string>{"V v", "D d", "I i", "W w", "E e"}));
  EXPECT_TRUE(capture.lines().empty());
  TAGLog::setLogger(nullptr);
  TAGLog::error("silent");
  EXPECT_TRUE(capture.lines().empty());
  TAGLog::setLogger(std::make_shared<TAGDefaultLogger>());
}

}  // namespace
