/*
 * Checks who receives a touch on a child, on the bare background and outside the container, before
 * and after the pass-through view exists.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdContainerView.h"

#include <gtest/gtest.h>

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

namespace {

TEST(VVNativeAdContainerViewTest, ItsOwnBackgroundPassesTouchesOn) {
  auto container = std::make_shared<VVNativeAdContainerView>(Rect(0, 0, 200, 100));
  auto child = std::make_shared<View>(Rect(10, 10, 50, 50));
  container->addSubview(child);
  // Never added to a superview: the container returns it as it is, without asking whether it
  // contains the point.
  auto passthrough = std::make_shared<View>(Rect(0, 0, 200, 100));

  EXPECT_EQ(container->hitTest(Point{150, 50}), nullptr);  // no pass-through view yet
  container->setPassthroughView(passthrough);
  struct Case {
    Point point;
    View* expected;
  } cases[] = {
      {{20, 20}, child.get()},
      {{150, 50}, passthrough.get()},
      {{250, 50}, nullptr},  // outside
  };
  for (const auto& c : cases) EXPECT_EQ(container->hitTest(c.point).get(), c.expected);

  // This local was the last owner, so the container's weak reference now yields null.
  passthrough.reset();  // held weakly
  EXPECT_EQ(container->hitTest(Point{150, 50}), nullptr);
}

}  // namespace
