/*
 * Checks budgets by exact counts: which charge is the first to fail and with what reason, which of
 * two nested budgets pays, how the limit grows with the input, and when a loop's steps are
 * charged.
 */
#include "tagmanager/core/TAGBudget.h"

#include <gtest/gtest.h>

#include <limits>

#include "tagmanager/core/TAGTestSupport.h"

namespace {

TEST(TAGBudgetTest, SpendsUntilTheBytesOrTheCpuBackstopRunOutWhateverTheClockSays) {
  struct Case {
    const char* name;
    TAGBudget::Limits limits;
    double secondsPerClockRead;
    std::size_t bytesPerCharge;
    // Charges that succeed before the first that fails (0: none fails within `charges`).
    std::size_t charges;
    const char* exhausted;
    bool byBackstop;
  };
  // In the first row four charges of 25 reach 100 exactly, and the fifth finds no room. In the
  // second, 640 charges read the CPU time ten times and pass. In the last, the deadline is already
  // a second past, but it is first looked at on charge 64, so 63 succeed.
  const Case cases[] = {
      {"bytes to the limit and one over", {100, 60}, 0, 25, 4, "more than 100 bytes built", false},
      {"a clock running a hundred seconds a read",
       {1 << 30, 1},
       100,
       1,
       10 * TAGBudget::kChargesPerCpuRead,
       nullptr,
       false},
      {"a CPU backstop already passed, read every few charges",
       {1 << 30, -1},
       0,
       0,
       TAGBudget::kChargesPerCpuRead - 1,
       "more than -1 s of CPU spent",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagtest::TickingClockScope clock(c.secondsPerClockRead);
    TAGBudget budget(c.limits);
    for (std::size_t i = 0; i < c.charges; ++i) ASSERT_TRUE(budget.spend(c.bytesPerCharge)) << i;
    EXPECT_FALSE(budget.exhausted());
    if (!c.exhausted) continue;
    EXPECT_FALSE(budget.spend(c.bytesPerCharge));
    EXPECT_EQ(budget.exhausted(), c.exhausted);
    EXPECT_EQ(budget.exhaustedByBackstop(), c.byBackstop);
    // Even a charge of nothing fails now.
    EXPECT_FALSE(budget.spend(0));
  }
}

TEST(TAGBudgetTest, ChargesGoToTheThreadsInnermostBudget) {
  EXPECT_TRUE(TAGBudget::charge(std::size_t{1} << 40));  // no budget: nothing to refuse
  TAGBudget outer({100, 60});
  TAGBudget inner({10, 60});
  {
    TAGBudget::Scope outerScope(outer);
    EXPECT_TRUE(TAGBudget::charge(50));
    {
      TAGBudget::Scope innerScope(inner);
      EXPECT_FALSE(TAGBudget::charge(11));
    }
    EXPECT_TRUE(TAGBudget::charge(50));
    EXPECT_FALSE(TAGBudget::charge(1));
  }
  // The two charges of 50 fill the limit, and the refused byte sets the count to 101, one past it.
  // The inner budget's refused 11 never reached this one.
  EXPECT_EQ(outer.spent(), 101u);
  EXPECT_TRUE(inner.exhausted());
  // Both scopes are closed, so the spent outer budget no longer answers for the thread.
  EXPECT_TRUE(TAGBudget::charge(1));
}

TEST(TAGBudgetTest, AnInputsBudgetScalesWithItsSize) {
  // 50 bytes give 1000 + 50 * 10 = 1500. Half of the largest size_t times 10 does not fit, so the
  // result is held at the maximum. The CPU limit does not scale.
  tagtest::BudgetScope scope({1000, 60, 10});
  EXPECT_EQ(TAGBudget::forInput(0).bytes, 1000u);
  EXPECT_EQ(TAGBudget::forInput(50).bytes, 1500u);
  EXPECT_EQ(TAGBudget::forInput(50).cpuSeconds, 60);
  // Never wraps around.
  EXPECT_EQ(TAGBudget::forInput(std::numeric_limits<std::size_t>::max() / 2).bytes,
            std::numeric_limits<std::size_t>::max());
}

TEST(TAGBudgetTest, AMeterStopsItsLoopSoonAfterTheBudgetIsSpent) {
  constexpr std::size_t kLimit = 10 * TAGBudget::Meter::kStepsPerCharge;
  TAGBudget budget({kLimit, 60});
  TAGBudget::Scope scope(budget);
  std::size_t steps = 0;
  {
    TAGBudget::Meter meter;
    while (meter.step()) ++steps;
  }
  EXPECT_TRUE(budget.exhausted());
  // Ten charges of 4096 fill the limit of 40960. The eleventh, made by call 45056 of step, fails,
  // so 45055 steps are counted, just under the upper bound.
  EXPECT_GE(steps, kLimit - TAGBudget::Meter::kStepsPerCharge);
  EXPECT_LT(steps, kLimit + TAGBudget::Meter::kStepsPerCharge);
  // What a short loop leaves unpaid is charged when it ends.
  TAGBudget other({100, 60});
  // Hides the spent budget above, which would refuse every charge.
  TAGBudget::Scope otherScope(other);
  {
    // Ten steps stay below 4096, so step itself charges nothing. The destructor pays 10 * 2 = 20
    // when the block closes, which is why the count is checked after it.
    TAGBudget::Meter meter(2);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(meter.step());
  }
  EXPECT_EQ(other.spent(), 20u);
}

}  // namespace
