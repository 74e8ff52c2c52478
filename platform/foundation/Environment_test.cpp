/*
 * Checks that scopes fill environment slots and restore them, both nested and ending out of order,
 * and that installed variables replace the process environment.
 */
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"

namespace platform {
namespace {

std::string home() { return Environment::get(&Environment::home); }
bool hooked() { return static_cast<bool>(Environment::get(&Environment::beforeRename)); }

TEST(EnvironmentTest, ScopesFillSlotsAndGiveBackWhatWasThere) {
  const std::string outerHome = home();
  auto fake = std::make_shared<FakeClock>();
  auto first = std::make_unique<EnvironmentScope>();
  first->setClock(fake).setHome("/tmp/a");
  EXPECT_EQ(Clock::current(), fake);
  {
    EnvironmentScope inner;
    // Setting one slot twice in a scope records two undo steps; run in reverse they give /tmp/b,
    // then the outer /tmp/a.
    inner.setHome("/tmp/b").setHome("/tmp/c");
    EXPECT_EQ(home(), "/tmp/c");
    EXPECT_EQ(Clock::current(), fake);  // a slot the inner scope does not set stays
  }
  EXPECT_EQ(home(), "/tmp/a");

  // Scopes over different slots may end in any order.
  auto second = std::make_unique<EnvironmentScope>();
  second->setBeforeRename([] {});
  // The older scope ends first. It touches only the clock and home slots, so the hook of the
  // second scope must survive.
  first.reset();
  EXPECT_FALSE(Clock::current()->isFake());
  EXPECT_EQ(home(), outerHome);
  EXPECT_TRUE(hooked());
  second.reset();
  EXPECT_FALSE(hooked());
}

TEST(EnvironmentTest, AScopesVariablesHideTheProcessEnvironment) {
  // PATH has to exist beforehand, or its absence inside the scope would prove nothing.
  ASSERT_TRUE(environmentVariable("PATH"));
  {
    EnvironmentScope scope;
    scope.setVariables({{"SettingsEndpoint", "https://example.invalid"}});
    EXPECT_EQ(environmentVariable("SettingsEndpoint"), "https://example.invalid");
    EXPECT_FALSE(environmentVariable("PATH"));
  }
  EXPECT_TRUE(environmentVariable("PATH"));
}

}  // namespace
}  // namespace platform
