/*
 * Drives the regular-expression class through its public calls: a pattern is compiled, then run on
 * a text, and the groups or the error code are checked. Error cases compare the code, so a failure
 * for another reason does not pass.
 */
#include "platform/foundation/RegularExpression.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RegularExpressionTest, FirstMatchGivesEveryGroup) {
  // The optional (x) meets an 'a' and is skipped, so \w+ takes "ab". The four entries are the
  // whole match plus three groups.
  auto regex = RegularExpression::compile("(\\d+)-(x)?(\\w+)");
  ASSERT_TRUE(regex.ok());
  auto match = regex->firstMatch("id 12-ab and 34-xy");
  ASSERT_TRUE(match.ok());
  ASSERT_TRUE(match.value().has_value());
  const auto& groups = match.value()->groups;
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], "12-ab");
  EXPECT_EQ(groups[1], "12");
  EXPECT_FALSE(groups[2].has_value());  // took no part in the match
  EXPECT_EQ(groups[3], "ab");

  auto none = regex->firstMatch("nothing here");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
}

TEST(RegularExpressionTest, MultibyteTextAndCaseInsensitivity) {
  auto regex = RegularExpression::compile("ü(.)é", {.caseInsensitive = true});
  ASSERT_TRUE(regex.ok());
  // The dot takes ß whole, although it is two bytes in UTF-8.
  auto match = regex->firstMatch("aÜßÉb");
  ASSERT_TRUE(match.ok() && match.value());
  EXPECT_EQ(match.value()->groups[1], "ß");
  EXPECT_FALSE(RegularExpression::compile("ü(.)é")->matches("aÜßÉb").value());
}

TEST(RegularExpressionTest, BadPatternsAndTextAreErrors) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "\xff"}) {
    auto regex = RegularExpression::compile(pattern);
    ASSERT_FALSE(regex.ok()) << pattern;
    EXPECT_EQ(regex.error().code, RegularExpression::kInvalidPatternError);
  }
  auto text = RegularExpression::compile("a")->firstMatch("\xc3");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().code, RegularExpression::kInvalidTextError);
}

TEST(RegularExpressionTest, RunawayPatternsStopAtTheirLimits) {
  auto backtracking = RegularExpression::compile("(x+x+)+y");
  // Forty x's with no y can be split between the nested repeats in exponentially many ways, and
  // all of them fail.
  auto slow = backtracking->firstMatch(std::string(40, 'x'));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().code, RegularExpression::kTimeLimitError);

  // A time limit of 0 sets no limit, so the 64 KB stack is what ends this match.
  auto deep = RegularExpression::compile("(a|b)*c", {.timeLimit = 0, .stackLimit = 64 * 1024});
  auto overflow = deep->firstMatch(std::string(100000, 'a'));
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().code, RegularExpression::kStackLimitError);
}

TEST(RegularExpressionTest, AMatchReportsItsWorkAsItRunsAndStopsWhenTold) {
  // Work counted until the caller says stop: positions moved on to and the engine's steps.
  std::int64_t work = 0;
  std::int64_t calls = 0;
  // The callback holds references to work and calls, so both must outlive this expression.
  auto counted =
      RegularExpression::compile("a{1,20}b", {.timeLimit = 0, .progress = [&](std::int64_t taken) {
                                                work += taken;
                                                return ++calls < 50;
                                              }});
  auto stopped = counted->firstMatch(std::string(200000, 'a'));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().code, RegularExpression::kStoppedError);
  // The fiftieth call answers false, and no call may follow it.
  EXPECT_EQ(calls, 50);
  EXPECT_GT(work, 0);

  // Back to 0 so that the callback answers true again for the second search.
  calls = 0;
  auto found = counted->firstMatch("xxab");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value()->groups[0], "ab");
}

}  // namespace
}  // namespace platform
