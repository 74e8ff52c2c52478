#include "platform/foundation/UncaughtExceptionHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

void printingHandler(const Exception* exception) {
  std::fprintf(stderr, "caught %s: %s\n", exception->name().c_str(), exception->reason().c_str());
  std::fprintf(stderr, "frames %zu\n", exception->callStackSymbols().size());
}

// An exception that leaves a thread uncaught ends the process through the terminate hook.
TEST(UncaughtExceptionHandlerDeathTest, TheHandlerSeesTheExceptionThenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setUncaughtExceptionHandler(printingHandler);
        std::thread([] { throw Exception("IllegalArgumentException", "bad value"); }).join();
      },
      "caught IllegalArgumentException: bad value\nframes [1-9]");
  EXPECT_DEATH(
      {
        setUncaughtExceptionHandler(printingHandler);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "caught std::runtime_error: boom");
}

TEST(UncaughtExceptionHandlerTest, TheCurrentHandlerIsTheOneLastSet) {
  auto previous = getUncaughtExceptionHandler();
  setUncaughtExceptionHandler(printingHandler);
  EXPECT_EQ(getUncaughtExceptionHandler(), &printingHandler);
  setUncaughtExceptionHandler(previous);
  EXPECT_EQ(getUncaughtExceptionHandler(), previous);
}

// File-local, so only the program's symbol table names it.
__attribute__((noinline)) void throwFromFileLocalFunction() { throw Exception("E", "r"); }

TEST(ExceptionTest, CallStackLinesSplitIntoFrameImageAddressSymbolAndOffset) {
  std::vector<std::string> lines;
  try {
    throwFromFileLocalFunction();
  } catch (const Exception& exception) {
    lines = exception.callStackSymbols();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find(
                                       " platform::(anonymousnamespace)::"
                                       "throwFromFileLocalFunction() + ") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(lines);
  for (const auto& line : lines) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while ((start = line.find_first_not_of(' ', start)) != std::string::npos) {
      std::size_t end = line.find(' ', start);
      pieces.push_back(line.substr(start, end - start));
      start = end;
    }
    ASSERT_EQ(pieces.size(), 6u) << line;
    EXPECT_EQ(pieces[4], "+") << line;
    EXPECT_EQ(pieces[2].rfind("0x", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace platform
