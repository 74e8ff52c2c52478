/*
 * Tests the two bar helpers on real controllers inside a visible window. The navigation bar is
 * judged by rendered pixels as well as by its properties. The tab bar is judged by frames, with a
 * fake clock that stops the slide halfway.
 */
#include <gtest/gtest.h>

#include "app/widgets/HideTabBar.h"
#include "app/widgets/NavigationBarAppearance.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

namespace {

using platform::ui::Color;
using platform::ui::Rect;

TEST(NavigationBarAppearanceTest, ATransparentBarShowsTheScreenBehindIt) {
  auto screen = std::make_shared<platform::ui::ViewController>();
  screen->view()->setBackgroundColor(Color::rgba(0, 0, 1, 1));
  auto navigation = std::make_shared<platform::ui::NavigationController>(screen);
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  auto& bar = *navigation->navigationBar();
  // Starting from an opaque bar makes the later check prove that the helper itself switched
  // translucency on.
  bar.setTranslucent(false);
  // Renders the window afresh on each call. At scale 1 the pixel position equals the point
  // position, here one inside the bar.
  auto barPixel = [&] { return platform::ui::renderView(*window, 1).pixel(5, 40); };

  NavigationBarAppearance::setBackgroundTransparent(bar, true);
  EXPECT_TRUE(bar.isTranslucent());
  EXPECT_EQ(barPixel().b, 255);
  EXPECT_EQ(barPixel().r, 0);

  NavigationBarAppearance::setBackgroundTransparent(bar, false);
  EXPECT_EQ(bar.backgroundImage(), nullptr);
  EXPECT_EQ(bar.shadowImage(), nullptr);
  // The blue screen has no red at all, so a high red value can come only from the bar.
  EXPECT_GT(barPixel().r, 200);  // the light default bar over the blue
}

TEST(HideTabBarTest, SlidesTheBarAwayAndStretchesTheContent) {
  zvtest::FakeClockScope clock;
  auto tabs = std::make_shared<platform::ui::TabBarController>();
  tabs->setViewControllers({std::make_shared<platform::ui::ViewController>()});
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  auto content = tabs->view()->subviews().front();
  const double height = tabs->view()->frame().height();
  const double barHeight = tabs->tabBar()->frame().height();
  ASSERT_FALSE(HideTabBar::isTabBarHidden(*tabs));

  HideTabBar::setTabBarHidden(*tabs, true, true);
  EXPECT_TRUE(HideTabBar::isTabBarHidden(*tabs));
  // The frame holds its final value at once, even while the slide is still running; the
  // presentation frame below follows the motion.
  EXPECT_EQ(tabs->tabBar()->frame().y(), height);
  EXPECT_EQ(content->frame().height(), height);
  clock.advance(HideTabBar::kDuration / 2);
  // At half the duration the bar has moved half its own height.
  EXPECT_NEAR(tabs->tabBar()->presentationFrame().y(), height - barHeight / 2, 1e-6);
  clock.advance(HideTabBar::kDuration / 2);

  HideTabBar::setTabBarHidden(*tabs, true);  // already hidden: nothing changes
  EXPECT_EQ(tabs->tabBar()->frame().y(), height);

  HideTabBar::setTabBarHidden(*tabs, false);
  EXPECT_FALSE(HideTabBar::isTabBarHidden(*tabs));
  // Without the animation argument the change has duration 0, so no clock step is needed.
  EXPECT_EQ(tabs->tabBar()->frame().y(), height - barHeight);
  EXPECT_EQ(content->frame().height(), height - barHeight);
}

}  // namespace
