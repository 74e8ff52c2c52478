#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// The sink is called under the log's lock: lines from many threads reach it one at a time, and
// once setSink returns the sink it replaced is never called again (so what it holds may go).
TEST(LogTest, TheSinkRunsUnderTheLogsLockAndEndsWithItsReplacement) {
  struct Held {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::size_t lines = 0;  // touched by the sink only: no lock of its own
  };
  auto held = std::make_unique<Held>();
  const auto previous = Log::setSink([state = held.get()](LogLevel, std::string_view) {
    if (state->inside.fetch_add(1) != 0) state->overlapped = true;
    ++state->lines;
    state->inside.fetch_sub(1);
  });
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&] {
      while (!stop) Log::info("a line");
    });
  }
  for (int i = 0; i < 2000; ++i) Log::info("a line of the main thread");
  // Replaced while the writers go on: after this no call of the old sink is running or to come,
  // so freeing what it used is safe (a sanitizer build sees any late call).
  Log::setSink([](LogLevel, std::string_view) {});
  EXPECT_GE(held->lines, 2000u);
  EXPECT_FALSE(held->overlapped);
  held.reset();
  stop = true;
  for (auto& writer : writers) writer.join();
  Log::setSink(previous);
}

// A line being written holds back the sink's replacement until it is done.
TEST(LogTest, ASinkIsReplacedOnlyOnceItsLineIsWritten) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> lineDone{false};
  const auto previous = Log::setSink([&](LogLevel, std::string_view) {
    entered.set_value();
    released.wait();
    lineDone = true;
  });
  std::thread writer([] { Log::info("held"); });
  entered.get_future().wait();
  auto replaced = std::async(std::launch::async, [&] {
    Log::setSink([](LogLevel, std::string_view) {});
    return lineDone.load();
  });
  release.set_value();
  EXPECT_TRUE(replaced.get());
  writer.join();
  Log::setSink(previous);
}

}  // namespace
}  // namespace platform
