#include "platform/foundation/Limits.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/foundation/Environment.h"

namespace {

using platform::Limits;

TEST(LimitsTest, EveryFieldIsInTheTableOnceWithADefaultWithinItsMaximum) {
  Limits defaults;
  std::set<std::string> names;
  for (const auto& field : Limits::fields()) {
    const std::string name = std::string(field.group) + "." + std::string(field.name);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_LE(field.in(defaults), field.maximum) << name;
  }
  // A field missing from the table would leave the value larger than the table says.
  EXPECT_EQ(names.size() * sizeof(std::uint64_t), sizeof(Limits));
}

TEST(LimitsTest, AScopeSetsTheLimitsInForceEachClampedToItsMaximum) {
  for (const auto& field : Limits::fields()) {
    const std::string name = std::string(field.group) + "." + std::string(field.name);
    {
      Limits set;
      field.in(set) = field.maximum + 1;
      platform::EnvironmentScope environment;
      environment.setLimits(set);
      Limits current = Limits::current();
      EXPECT_EQ(field.in(current), field.maximum) << name;
    }
    {
      Limits set;
      field.in(set) = 1;
      platform::EnvironmentScope environment;
      environment.setLimits(set);
      Limits current = Limits::current();
      EXPECT_EQ(field.in(current), 1u) << name;
    }
    Limits current = Limits::current();
    Limits defaults;
    EXPECT_EQ(field.in(current), field.in(defaults)) << name << " after the scope";
  }
}

}  // namespace
