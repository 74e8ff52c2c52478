/*
 * Checks that the test scopes put back what they replaced when their blocks end, in nested use
 * too. One test nests two temporary homes and looks at the installed home and the folders on disk
 * at each step; the other does the same for a fake clock and for two log captures.
 */
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/home/Sandbox.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"

namespace zvtest {
namespace {

TEST(TempHomeTest, NestedHomesRestoreAndRemoveTheirFolders) {
  std::string outer = platform::Sandbox::home();
  std::string first, second;
  {
    TempHome a;
    first = a.path();
    EXPECT_EQ(platform::Sandbox::home(), first);
    makeTree(first, {{"Documents/x.m4r", "x"}, {"Library/Caches/", ""}});
    {
      TempHome b;
      second = b.path();
      EXPECT_NE(second, first);
      EXPECT_EQ(platform::Sandbox::home(), second);
    }
    EXPECT_EQ(platform::Sandbox::home(), first);
    EXPECT_FALSE(fileExists(second));
    // The outer home's file outlives the inner home, so the removal kept to the inner folder.
    EXPECT_EQ(readFile(first + "/Documents/x.m4r"), "x");
  }
  EXPECT_FALSE(fileExists(first));
  EXPECT_EQ(platform::Sandbox::home(), outer);
}

TEST(TestScopesTest, LogCaptureAndFakeClockRestoreWhatWasThere) {
  auto before = platform::Clock::current();
  {
    FakeClockScope clock;
    EXPECT_TRUE(platform::Clock::current()->isFake());
    auto start = clock.now();
    clock.advance(30);
    // Read through Clock::current() rather than `clock`, which shows that the advanced clock is
    // the installed one.
    EXPECT_DOUBLE_EQ(platform::Clock::current()->now().timeIntervalSince(start), 30);
  }
  EXPECT_EQ(platform::Clock::current(), before);

  LogCapture outer;
  {
    LogCapture inner;
    platform::Log::warning("inner line");
    EXPECT_EQ(inner.texts(), std::vector<std::string>{"inner line"});
  }
  platform::Log::warning("outer line");
  // The exact list proves two things: the outer capture receives lines again, and "inner line"
  // never reached it.
  EXPECT_EQ(outer.texts(), std::vector<std::string>{"outer line"});
  EXPECT_EQ(outer.lines().front().level, platform::LogLevel::Warning);
}

}  // namespace
}  // namespace zvtest
