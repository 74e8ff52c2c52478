/*
 * Checks that a false condition aborts with its own text in debug builds, and that under NDEBUG
 * the condition is not evaluated.
 */
#include "platform/foundation/Check.h"

#include <gtest/gtest.h>

namespace {

#ifndef NDEBUG
TEST(CheckDeathTest, ABrokenContractAbortsNamingItsCondition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZV_DCHECK(1 + 1 == 2);
  EXPECT_DEATH(ZV_DCHECK(1 + 1 == 3), "check failed: 1 \\+ 1 == 3");
}
#else
TEST(CheckTest, AReleaseBuildDoesNotEvaluateTheCondition) {
  int evaluated = 0;
  ZV_DCHECK(++evaluated == 1);
  EXPECT_EQ(evaluated, 0);
}
#endif

}  // namespace
