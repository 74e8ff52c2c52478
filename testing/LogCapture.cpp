/*
 * Sends log lines to two places: the capture in force and one program-wide record that is printed
 * when a test fails. installTestLog sets up the record, a sink that feeds it and a gtest listener.
 * A LogCapture then swaps in its own sink, keeps the one it replaced and puts that back when
 * destroyed, while still copying its lines to the record. Threads share the record under its own
 * mutex.
 */
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace zvtest {

namespace {

// The test program's log (installTestLog): the lines of the test that runs, from any thread.
struct TestLog {
  // Guards runs.
  std::mutex mutex;
  LogRuns runs;
};
// Set once, before the tests run; never destroyed (a thread may log while the program exits).
std::atomic<TestLog*> gTestLog{nullptr};

// Does nothing until installTestLog has run, so captures also work in a program without the test
// log.
void addToTestLog(std::string_view line) {
  TestLog* log = gTestLog.load();
  if (!log) return;
  std::lock_guard lock(log->mutex);
  log->runs.add(line);
}

}  // namespace

LogCapture::LogCapture() {
  previous_ =
      platform::Log::setSink([state = state_](platform::LogLevel level, std::string_view line) {
        {
          // This lock is released before the test log's is taken, so the sink does not hold both
          // at once.
          std::lock_guard lock(state->mutex);
          state->lines.push_back({level, std::string(line)});
        }
        addToTestLog(line);
      });
}

LogCapture::~LogCapture() { platform::Log::setSink(std::move(previous_)); }

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) out.push_back(line.text);
  return out;
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t LogCapture::count(std::string_view text) const {
  // Searches a copy, so the lock is not held meanwhile. A line that holds the text twice counts
  // once.
  auto all = lines();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& l) {
    return l.text.find(text) != std::string::npos;
  }));
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

void LogRuns::add(std::string_view line) {
  // Only the last run is compared, which keeps the order: a, a, b, a becomes a twice, b once, a
  // once.
  if (!runs_.empty() && runs_.back().line == line) {
    ++runs_.back().count;
    return;
  }
  runs_.push_back({std::string(line), 1});
}

std::string LogRuns::text() const {
  std::string out;
  for (const auto& run : runs_) {
    out += run.line;
    out += '\n';
    if (run.count > 1) out += "  (the line above " + std::to_string(run.count) + " times)\n";
  }
  return out;
}

namespace {

// Prints the test log after a test that failed, and drops it after every test.
class TestLogPrinter : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override {
    print(test.result()->Failed(),
          "the log of " + std::string(test.test_suite_name()) + "." + test.name());
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    print(unit.Failed(), "the log outside the tests");
  }

 private:
  static void print(bool failed, const std::string& title) {
    LogRuns runs;
    {
      TestLog* log = gTestLog.load();
      std::lock_guard lock(log->mutex);
      // Swapping empties the log whether or not the test failed, and lets the printing below run
      // without the lock.
      std::swap(runs, log->runs);
    }
    if (!failed || runs.empty()) return;
    const std::string text = runs.text();
    std::fprintf(stdout, "--- %s:\n%s--- end of %s\n", title.c_str(), text.c_str(), title.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

void installTestLog() {
  // Must come before the listener is added, since print uses the pointer without a null check.
  gTestLog = new TestLog;
  platform::Log::setSink([](platform::LogLevel, std::string_view line) { addToTestLog(line); });
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestLogPrinter);
}

}  // namespace zvtest
