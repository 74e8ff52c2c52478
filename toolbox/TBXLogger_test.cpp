/*
 * Checks which messages reach a writer, at what level and in what form, for loggers built in
 * several ways. The fixture empties the environment and supplies a writer that keeps lines in
 * memory, so most logger tests log a few messages and then compare what was kept. Verbose logging
 * is switched through an environment variable or a user default of the same name, and the filters
 * are also asked directly. The last tests cover the replaceable shared logger, which is state
 * beyond a single test, and a log file on disk.
 */
#include "toolbox/TBXLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/app/UserDefaults.h"
#include "platform/foundation/Environment.h"
#include "testing/TempHome.h"

namespace {

// Keeps each message with its level in order of arrival, so a test can check both the text after
// formatting and the number passed with it.
struct RecordingWriter : TBXLogWriter {
  std::vector<std::pair<std::string, int>> lines;
  void logMessage(const std::string& message, int level) override {
    lines.emplace_back(message, level);
  }
};

class TBXLoggerTest : public ::testing::Test {
 protected:
  // Starts from an empty set of variables, because a TBXVerboseLogging value from the shell
  // running the tests would override the user default that several tests set.
  TBXLoggerTest() { environment_.setVariables({}); }

  // The standard logger writing into `lines`.
  std::shared_ptr<TBXLogger> standardLogger() {
    auto logger = TBXLogger::standardLogger();
    logger->setWriter(lines_);
    return logger;
  }
  static bool allowsInfo() {
    return TBXLogLevelFilter().filterAllowsMessage("m", kTBXLogLevelInfo);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
  std::shared_ptr<RecordingWriter> lines_ = std::make_shared<RecordingWriter>();
};

// Info and debug are dropped while verbose logging is off, so only the error and the assert
// arrive. The count is asserted because the checks below index both lines.
TEST_F(TBXLoggerTest, StandardLoggerWritesErrorsOnlyWhileNotVerbose) {
  auto logger = standardLogger();
  logger->logInfo("info %d", 1);
  logger->logDebug("debug");
  logger->logError("boom %d", 7);
  logger->logFuncAssert("main", "%s!", "stop");
  ASSERT_EQ(lines_->lines.size(), 2u);
  // The prefix is a date and time with milliseconds, a word without spaces, then a decimal and a
  // hexadecimal number in brackets. logError passes no function name, which shows as (unknown).
  EXPECT_TRUE(std::regex_match(
      lines_->lines[0].first,
      std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+/0x[0-9a-f]+\] )"
                 R"(\[lvl=3\] \(unknown\) boom 7)")))
      << lines_->lines[0].first;
  EXPECT_EQ(lines_->lines[0].second, kTBXLogLevelError);
  EXPECT_TRUE(lines_->lines[1].first.ends_with("[lvl=4] main() stop!")) << lines_->lines[1].first;
}

// The variable wins whenever it is set: "0" and "no" switch logging off against a true default,
// while " yes " and "\tyEs\n" show that case and surrounding space do not matter. Only the unset
// rows follow the user default.
TEST_F(TBXLoggerTest, EnvironmentDecidesVerboseLoggingBeforeTheUserDefault) {
  struct Case {
    const char* value;
    bool userDefault;
    bool verbose;
  } cases[] = {
      {" yes ", false, true}, {"\tyEs\n", false, true}, {"True", false, true},
      {"0", true, false},     {"2", false, true},       {"no", true, false},
      {nullptr, true, true},  {nullptr, false, false},
  };
  for (const auto& c : cases) {
    // One scope per row, since a value must not outlive its row: if "no" stayed set, the following
    // unset row with a true default would fail.
    platform::EnvironmentScope scope;
    if (c.value)
      scope.setVariables({{"TBXVerboseLogging", c.value}});
    // The rows that set a variable store the opposite default, so a pass proves that the variable
    // decided.
    platform::UserDefaults::standardUserDefaults()->setBool(c.userDefault, "TBXVerboseLogging");
    EXPECT_EQ(TBXLoggerVerboseLoggingEnabled(), c.verbose) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(allowsInfo(), c.verbose) << (c.value ? c.value : "(unset)");
  }
}

// One filter lives through all the changes, so it must notice a new default without being rebuilt.
// The first check needs the default to start out unset, so no value may leak in from another test.
TEST_F(TBXLoggerTest, LevelFilterFollowsTheUserDefaultAtOnce) {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  TBXLogLevelFilter filter;
  EXPECT_FALSE(filter.filterAllowsMessage("m", kTBXLogLevelInfo));
  defaults->setBool(true, "TBXVerboseLogging");
  EXPECT_TRUE(filter.filterAllowsMessage("m", kTBXLogLevelInfo));
  // Verbose logging lets info through but still holds back debug.
  EXPECT_FALSE(filter.filterAllowsMessage("m", kTBXLogLevelDebug));
  EXPECT_TRUE(filter.filterAllowsMessage("m", kTBXLogLevelUnknown));
  defaults->setBool(false, "TBXVerboseLogging");
  EXPECT_FALSE(filter.filterAllowsMessage("m", kTBXLogLevelInfo));
  {
    TBXLogLevelFilter gone;
  }
  defaults->setBool(true, "TBXVerboseLogging");  // the destroyed filter is not called
  EXPECT_TRUE(filter.filterAllowsMessage("m", kTBXLogLevelInfo));
}

TEST_F(TBXLoggerTest, LevelSetFilters) {
  // A set that is empty or holds a level outside the known ones, such as 5, gives no filter at
  // all, even if its other levels are valid.
  EXPECT_EQ(TBXLogAllowedLevelFilter::withAllowedLevels({}), nullptr);
  EXPECT_EQ(TBXLogAllowedLevelFilter::withAllowedLevels({1, 5}), nullptr);
  EXPECT_EQ(TBXLogAllowedLevelFilter::withAllowedLevels({5}), nullptr);
  auto some = TBXLogAllowedLevelFilter::withAllowedLevels({1, 3});
  ASSERT_NE(some, nullptr);

  // Without a set, levels 0 to 4 pass and 5 does not. The minimum filter has the same upper end:
  // with 3 it allows 3 and 4 only.
  TBXLogAllowedLevelFilter all;
  TBXLogMaximumLevelFilter maximum(2);
  TBXLogMininumLevelFilter minimum(3);
  struct Case {
    TBXLogFilter* filter;
    std::vector<bool> allows;  // levels 0 to 5
  } cases[] = {
      {&all, {true, true, true, true, true, false}},
      {&maximum, {true, true, true, false, false, false}},
      {&minimum, {false, false, false, true, true, false}},
      {some.get(), {false, true, false, true, false, false}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (int level = 0; level <= 5; ++level)
      EXPECT_EQ(cases[i].filter->filterAllowsMessage("m", level), cases[i].allows[level])
          << "case " << i << " level " << level;
}

// A plain name gains "()", while names that already carry brackets or parentheses stay as they
// are. Surrounding white space is trimmed first, so a blank name counts as empty.
TEST_F(TBXLoggerTest, PrettyFunctionNames) {
  struct Case {
    const char* name;
    const char* pretty;
  } cases[] = {
      {"main", "main()"},       {"-[A b]", "-[A b]"},     {"+[A b:c:]", "+[A b:c:]"},
      {" f(int) \n", "f(int)"}, {"", "(unknown)"},        {" \t", "(unknown)"},
      {nullptr, "(unknown)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TBXLogBasicFormatter::prettyNameForFunc(c.name), c.pretty);
}

TEST_F(TBXLoggerTest, SplitLoggerSendsErrorsToStderrAndInfoToStdout) {
  // Info would be filtered out without this, and the stdout half of the test would have nothing to
  // see.
  platform::EnvironmentScope verbose;
  verbose.setVariables({{"TBXVerboseLogging", "YES"}});
  auto logger = TBXLogger::standardLoggerWithStdoutAndStderr();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  logger->logError("bad %s", "thing");
  logger->logInfo("fine");
  logger->logDebug("hidden");
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  // The line break belongs to the file writer: the lines recorded in memory by the other tests end
  // without one.
  EXPECT_TRUE(err.ends_with("[lvl=3] (unknown) bad thing\n")) << err;
  EXPECT_EQ(err.find("fine"), std::string::npos);
  EXPECT_TRUE(out.ends_with("[lvl=2] (unknown) fine\n")) << out;
  EXPECT_EQ(out.find("bad"), std::string::npos);
  // Both searches must give npos. Their unsigned sum wraps in the same way as 2 * npos, so one
  // comparison covers the two streams.
  EXPECT_EQ(out.find("hidden") + err.find("hidden"), 2 * std::string::npos);
}

// A logger can serve as another logger's writer. The outer one formats the text and the inner one
// must pass it on untouched: "%d%%" with 50 becomes "50%", which must not be read as a format
// again.
TEST_F(TBXLoggerTest, LoggerAsWriterRelogsOnlyKnownLevels) {
  auto inner = TBXLogger::loggerWithWriter(lines_, nullptr, nullptr);
  auto outer = TBXLogger::loggerWithWriter(inner, nullptr, nullptr);
  outer->logFuncError("f", "%d%%", 50);
  // Relogging accepts debug to assert, 1 to 4, so 0 is dropped here although the default filter
  // would let it pass.
  for (int level : {0, 5, -1}) inner->logMessage("dropped", level);
  inner->logMessage("as is %d", kTBXLogLevelDebug);
  ASSERT_EQ(lines_->lines.size(), 2u);
  EXPECT_EQ(lines_->lines[0], std::make_pair(std::string("50%"), 3));
  EXPECT_EQ(lines_->lines[1], std::make_pair(std::string("as is %d"), 1));
}

TEST_F(TBXLoggerTest, NullRolesAreTheDefaultsAndTheSharedLoggerIsReplaceable) {
  auto logger = TBXLogger::logger();
  EXPECT_NE(dynamic_cast<TBXFileHandleLogWriter*>(logger->writer().get()), nullptr);
  EXPECT_NE(dynamic_cast<TBXLogBasicFormatter*>(logger->formatter().get()), nullptr);
  EXPECT_NE(dynamic_cast<TBXLogNoFilter*>(logger->filter().get()), nullptr);
  // A real filter is set first, so that the null afterwards is seen to bring the default back.
  logger->setFilter(std::make_shared<TBXLogMaximumLevelFilter>(1));
  logger->setFilter(nullptr);
  EXPECT_NE(dynamic_cast<TBXLogNoFilter*>(logger->filter().get()), nullptr);

  auto original = TBXLogger::sharedLogger();
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(TBXLogger::sharedLogger(), original);
  TBXLogger::setSharedLogger(logger);
  EXPECT_EQ(TBXLogger::sharedLogger(), logger);
  // The shared logger is global to the process, so the first one is put back for the tests that
  // run later.
  TBXLogger::setSharedLogger(original);
}

TEST_F(TBXLoggerTest, FileLoggerAppendsLinesToAFileMadeWithMode0644) {
  std::string path = home_.path() + "/tbx.log";
  // The mask is fixed for the mode check: 0644 & ~022 stays 0644, while a mask of 077 would leave
  // 0600.
  mode_t previous = ::umask(022);
  {
    // The first logger is gone before the second opens the same path, so finding both lines shows
    // that opening appends and does not truncate.
    auto logger = TBXLogger::standardLoggerWithPath(path);
    ASSERT_NE(logger, nullptr);
    logger->logError("one");
  }
  TBXLogger::standardLoggerWithPath(path)->logAssert("two");
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  std::string lines = text.str();
  EXPECT_NE(lines.find("[lvl=3] (unknown) one\n"), std::string::npos) << lines;
  EXPECT_TRUE(lines.ends_with("[lvl=4] (unknown) two\n")) << lines;

  // A missing directory is not created: the caller gets null and must check for it.
  EXPECT_EQ(TBXLogger::standardLoggerWithPath(home_.path() + "/missing/dir/x.log"), nullptr);
  EXPECT_EQ(TBXFileHandleLogWriter::fileHandleForLoggingAtPath(nullptr, 0644), nullptr);
}

}  // namespace
