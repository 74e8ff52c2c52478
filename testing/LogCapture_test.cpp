#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {
namespace {

TEST(LogRunsTest, ARepeatedLineIsCountedNotRepeated) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"one"}, "one\n"},
      {{"one", "one", "one", "two", "one"}, "one\n  (the line above 3 times)\ntwo\none\n"},
  };
  for (const auto& c : cases) {
    LogRuns runs;
    for (const auto& line : c.lines) runs.add(line);
    EXPECT_EQ(runs.text(), c.text);
    EXPECT_EQ(runs.empty(), c.lines.empty());
  }
  LogRuns many;
  for (int i = 0; i < 100'000; ++i) many.add("again");
  EXPECT_EQ(many.text(), "again\n  (the line above 100000 times)\n");
}

// The innermost capture takes the lines of every thread while captures begin and end (a
// sanitizer build sees a line that reaches one that ended), and the sink they replaced is the
// sink again once they end.
TEST(LogCaptureTest, TheInnermostCaptureTakesEveryThreadsLines) {
  std::atomic<std::size_t> below{0};
  const auto previous =
      platform::Log::setSink([&](platform::LogLevel, std::string_view) { ++below; });
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> written{0};
  std::vector<std::thread> writers;
  std::size_t outerBefore = 0, inner = 0, outer = 0;
  {
    LogCapture outerCapture;
    {
      LogCapture innerCapture;
      for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
          while (!stop) {
            platform::Log::warning("from a thread");
            ++written;
          }
        });
      }
      while (written < 2000) std::this_thread::yield();
      outerBefore = outerCapture.count("from a thread");
      inner = innerCapture.count("from a thread");
    }
    const std::size_t atInnersEnd = written;
    while (written < atInnersEnd + 2000) std::this_thread::yield();
    stop = true;
    for (auto& writer : writers) writer.join();
    outer = outerCapture.count("from a thread");
  }
  platform::Log::warning("after");
  platform::Log::setSink(previous);
  EXPECT_EQ(outerBefore, 0u);
  EXPECT_GE(inner, 2000u);
  EXPECT_GE(outer, 2000u);
  EXPECT_EQ(below.load(), 1u);
}

// Run by CTest's "test-log" checks (testing/CMakeLists.txt), which read what the test program
// prints: a passing test's log is not shown, a failing test's is, its repeats counted.
TEST(TestLogTest, DISABLED_PassesAfterLogging) {
  platform::Log::warning("a line of a test that passed");
}

TEST(TestLogTest, DISABLED_FailsAfterLoggingOneLineManyTimes) {
  LogCapture capture;  // what a capture takes is in the test's log too
  for (int i = 0; i < 100'000; ++i) platform::Log::warning("a line of a test that failed");
  ADD_FAILURE() << "failed on purpose";
}

}  // namespace
}  // namespace zvtest
