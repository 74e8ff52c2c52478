#include "ads/display/internal/AdWaitAllowance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/FakeClockScope.h"

namespace {

// Each case: waits in turn, each taking its seconds; then what is left with the command's deadline
// `deadlineLeft` away.
TEST(AdWaitAllowanceTest, WaitsDrawFromOneAllowanceWithinTheDeadline) {
  struct Case {
    std::string name;
    std::vector<double> waits;
    double deadlineLeft;
    double left;
  };
  const Case cases[] = {
      {"a wait charges its time", {1}, 60, 3},
      {"waits draw from one allowance", {1, 2.5}, 60, 0.5},
      {"spent", {1, 5}, 60, 0},
      {"never past the command's deadline", {0.5}, 2, 2},
      {"the deadline passed", {1}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::FakeClockScope clock;
    AdWaitAllowance allowance(4);
    EXPECT_EQ(allowance.left(60), 4);
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      allowance.begin();
      clock.advance(c.waits[i]);
      if (i + 1 < c.waits.size()) allowance.end();
    }
    EXPECT_DOUBLE_EQ(allowance.left(c.deadlineLeft), c.left);
    allowance.end();
    EXPECT_DOUBLE_EQ(allowance.left(c.deadlineLeft), c.left);  // charged once, at its end
  }
}

}  // namespace
