#include "ads/display/internal/AdWaitAllowance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/FakeClockScope.h"

namespace {

// Each case: waits in turn, each taking `seconds` of which the page engine's start took
// `starting`; then what is left with the command's deadline `deadlineLeft` away.
TEST(AdWaitAllowanceTest, WaitsDrawFromTheAllowanceButNotFromTheEnginesStart) {
  struct Wait {
    double seconds;
    double starting = 0;
  };
  struct Case {
    std::string name;
    std::vector<Wait> waits;
    double deadlineLeft;
    double left;
  };
  const Case cases[] = {
      {"a wait charges its time", {{1}}, 60, 3},
      {"waits draw from one allowance", {{1}, {2.5}}, 60, 0.5},
      {"spent", {{1}, {5}}, 60, 0},
      // A busy machine: the engine took 6 s to start while the first ad waited for its page.
      {"the engine's start is not the ad's", {{6.5, 6}}, 60, 3.5},
      {"nor in a later wait", {{1}, {7, 6.5}}, 60, 2.5},
      {"never past the command's deadline", {{6.5, 6}}, 2, 2},
      {"the deadline passed", {{1}}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::FakeClockScope clock;
    double engineStart = 0.3;  // an engine started before: no wait took it
    AdWaitAllowance allowance(4, [&] { return engineStart; });
    EXPECT_EQ(allowance.left(60), 4);
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      allowance.begin();
      clock.advance(c.waits[i].seconds);
      engineStart += c.waits[i].starting;
      if (i + 1 < c.waits.size()) allowance.end();
    }
    EXPECT_DOUBLE_EQ(allowance.left(c.deadlineLeft), c.left);
    allowance.end();
    EXPECT_DOUBLE_EQ(allowance.left(c.deadlineLeft), c.left);  // charged once, at its end
  }
}

}  // namespace
