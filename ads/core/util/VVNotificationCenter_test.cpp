/*
 * Exercises VVNotificationCenter through the platform's default centre: one centre for an object,
 * removal, silence after the object's death, required parameters and clean-up by the destructor.
 * That default centre is shared by the whole process, so observer counts are compared with one
 * taken earlier in the same test, not with fixed numbers.
 */
#include "ads/core/util/VVNotificationCenter.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"

namespace {

constexpr const char* kName = "VVNotificationCenterTestNotification";

// The short registration forms deliver on the main queue, so a block runs once the main run loop
// is drained. Without the drain a count of 0 would prove nothing.
void postAndDrain() {
  platform::NotificationCenter::defaultCenter().post(kName);
  platform::RunLoop::main().drain();
}

TEST(VVNotificationCenterTest, OneCentreAnObjectUntilItsObserversAreRemoved) {
  auto owner = std::make_shared<int>(1);
  auto centre = VVNotificationCenter::notificationCenterForObject(owner);
  ASSERT_NE(centre, nullptr);
  EXPECT_EQ(VVNotificationCenter::notificationCenterForObject(owner), centre);
  EXPECT_EQ(centre->object(), owner.get());

  int runs = 0;
  centre->addNotificationWithName(kName, [&](const platform::Notification&) { ++runs; });
  postAndDrain();
  EXPECT_EQ(runs, 1);

  VVNotificationCenter::removeAllObserversForObject(owner.get());
  postAndDrain();
  EXPECT_EQ(runs, 1);
  // With create false the look-up attaches nothing, so null shows that the table entry went along
  // with the observers.
  EXPECT_EQ(VVNotificationCenter::notificationCenterForObject(owner, false), nullptr);
  EXPECT_EQ(VVNotificationCenter::notificationCenterForObject(nullptr), nullptr);
}

TEST(VVNotificationCenterTest, NothingRunsOnceTheObjectIsGone) {
  auto owner = std::make_shared<int>(1);
  int runs = 0;
  VVNotificationCenter::notificationCenterForObject(owner)->addNotificationWithName(
      kName, [&](const platform::Notification&) { ++runs; });
  const auto observers = platform::NotificationCenter::defaultCenter().observerCount();
  owner.reset();
  // Nothing has used the table since the owner went, so the registration still exists; the weak
  // check around the block is what keeps `runs` at 0.
  postAndDrain();
  EXPECT_EQ(runs, 0);
  // The table's next use drops the entry and its registration.
  auto other = std::make_shared<int>(2);
  // Asks about another object and creates nothing, so the count falls by one through the sweep
  // alone.
  VVNotificationCenter::notificationCenterForObject(other, false);
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), observers - 1);
}

TEST(VVNotificationCenterTest, NameAndBlockAreRequired) {
  VVNotificationCenter centre;
  try {
    centre.addNotificationWithName("", [](const platform::Notification&) {});
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: name");
  }
  try {
    centre.addNotificationWithName(kName, nullptr);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: block");
  }
  // Both checks come before the registration, so a refused call records no token.
  EXPECT_EQ(centre.observerCount(), 0u);
}

TEST(VVNotificationCenterTest, ACentreDroppedWithoutRemovalEndsItsRegistrations) {
  const auto before = platform::NotificationCenter::defaultCenter().observerCount();
  {
    // Never attached to an object, so the table plays no part and the destructor has to end the
    // registration.
    VVNotificationCenter centre;
    centre.addNotificationWithName(kName, nullptr, nullptr, [](const platform::Notification&) {});
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), before + 1);
  }
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), before);
}

}  // namespace
