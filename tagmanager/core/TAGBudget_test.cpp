#include "tagmanager/core/TAGBudget.h"

#include <gtest/gtest.h>

#include "tagmanager/core/TAGTestSupport.h"

namespace {

TEST(TAGBudgetTest, SpendsUntilTheBytesOrTheTimeRunOutAndStaysSpent) {
  struct Case {
    const char* name;
    TAGBudget::Limits limits;
    double secondsPerClockRead;
    std::size_t bytesPerCharge;
    // Charges that succeed before the first that fails.
    std::size_t charges;
    const char* exhausted;
  };
  const Case cases[] = {
      {"bytes to the limit and one over", {100, 60}, 0, 25, 4, "more than 100 bytes built"},
      {"time read every few charges",
       {1 << 30, 2.5},
       1,
       0,
       3 * TAGBudget::kChargesPerClockRead - 1,
       "more than 2.5 s spent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagtest::TickingClockScope clock(c.secondsPerClockRead);
    TAGBudget budget(c.limits);
    for (std::size_t i = 0; i < c.charges; ++i) ASSERT_TRUE(budget.spend(c.bytesPerCharge)) << i;
    EXPECT_FALSE(budget.exhausted());
    EXPECT_FALSE(budget.spend(c.bytesPerCharge));
    EXPECT_EQ(budget.exhausted(), c.exhausted);
    EXPECT_FALSE(budget.spend(0));
  }
}

}  // namespace
