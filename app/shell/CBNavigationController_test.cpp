/*
 * Walks one navigation stack through pushes, pops and a lock, checking the back swipe after each
 * step. The steps build on each other, so their order is part of the test.
 */
#include "app/shell/CBNavigationController.h"

#include <gtest/gtest.h>

#include "platform/ui/Window.h"

namespace {

using platform::ui::ViewController;

TEST(CBNavigationControllerTest, BackSwipeIsOffWhilePushingAndFollowsTheStackAndTheLock) {
  auto window = std::make_shared<platform::ui::Window>();
  auto navigation = std::make_shared<CBNavigationController>(std::make_shared<ViewController>());
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  auto& swipe = *navigation->interactivePopGestureRecognizer();

  struct Step {
    const char* what;
    std::function<void()> act;
    bool swipeOn;
  };
  // The stack depth after each step is 2, 3, 2, 2 and 1. The third step shows that the lock wins
  // even with two screens, and the last that an unlocked root still has no swipe.
  const std::vector<Step> steps{
      {"second screen pushed",
       [&] { navigation->pushViewController(std::make_shared<ViewController>(), false); }, true},
      {"locked, third pushed",
       [&] {
         navigation->setEnableGestureLocked(true);
         navigation->pushViewController(std::make_shared<ViewController>(), false);
       },
       false},
      {"locked, popped to two", [&] { navigation->popViewController(false); }, false},
      {"unlocked by enableGesture", [&] { navigation->enableGesture(); }, true},
      {"back at the root", [&] { navigation->popViewController(false); }, false},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(swipe.isEnabled(), step.swipeOn) << step.what;
  }
  // The lock set in the second step was cleared by enableGesture() in the fourth, and the final
  // pop did not bring it back.
  EXPECT_FALSE(navigation->enableGestureLocked());
  EXPECT_FALSE(navigation->performBackSwipe());
}

}  // namespace
