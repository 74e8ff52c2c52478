/*
 * Checks dragging, deceleration, paging and zooming through the public interface. A fake clock is
 * advanced by hand to run the motion timers, and small delegates count callbacks or supply the
 * view to zoom. The steps within each test build on the offset or zoom left by the previous one.
 */
#include "platform/ui/ScrollView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/FakeClockScope.h"

namespace platform::ui {
namespace {

TEST(ScrollViewTest, ReleasedDragDeceleratesOnTheClockAndPagingSnaps) {
  zvtest::FakeClockScope clock;
  struct Delegate : ScrollViewDelegate {
    int scrolled = 0, ended = 0;
    void scrollViewDidScroll(ScrollView&) override { ++scrolled; }
    void scrollViewDidEndDecelerating(ScrollView&) override { ++ended; }
  };
  // Held here for the whole test because the scroll view keeps only a weak reference to its
  // delegate.
  auto delegate = std::make_shared<Delegate>();
  auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 100, 100));
  scroll->setContentSize({100, 1000});
  scroll->setDelegate(delegate);
  scroll->drag({0, -50}, {0, -1000});  // finger up: content moves down
  // No time has passed yet, so only the translation shows.
  EXPECT_EQ(scroll->contentOffset().y, 50);
  EXPECT_TRUE(scroll->isDecelerating());
  clock.advance(0.1);
  double early = scroll->contentOffset().y;
  // By now the curve has covered about 18% of the coasting distance.
  EXPECT_GT(early, 50);
  clock.advance(5);
  EXPECT_FALSE(scroll->isDecelerating());
  EXPECT_EQ(delegate->ended, 1);
  // The coasting distance is the speed over -ln(rate) per second: 1000 / 2.002 = 499.5.
  EXPECT_NEAR(scroll->contentOffset().y, 50 + 1000 / (-1000 * std::log(0.998)), 1);
  EXPECT_GE(delegate->scrolled, 3);

  // The drag alone overshoots to roughly 2450 through the rubber band, then the release targets
  // the maximum, 1000 - 100 = 900.
  scroll->drag({0, -5000}, {0, -100000});  // far past the end: clamped
  clock.advance(10);
  EXPECT_EQ(scroll->contentOffset().y, 900);

  auto pager = std::make_shared<ScrollView>(Rect(0, 0, 100, 100));
  pager->setContentSize({500, 100});
  pager->setPagingEnabled(true);
  // The offset is 30 on release and the content speed 300, above the threshold of 50, so the
  // target is page 1 at 100.
  pager->drag({-30, 0}, {-300, 0});  // a flick to the left turns one page
  clock.advance(5);
  EXPECT_EQ(pager->contentOffset().x, 100);
  // This leaves the offset at 80, which rounds to the page at 100.
  pager->drag({20, 0}, {0, 0});  // a slow release settles on the nearest page
  clock.advance(5);
  EXPECT_EQ(pager->contentOffset().x, 100);
}

TEST(ScrollViewTest, ZoomScalesTheDelegatesViewWithinLimits) {
  struct Zoomer : ScrollViewDelegate {
    ViewPtr content = std::make_shared<View>(Rect(0, 0, 200, 100));
    int zooms = 0;
    ViewPtr viewForZoomingInScrollView(ScrollView&) override { return content; }
    void scrollViewDidZoom(ScrollView&) override { ++zooms; }
  };
  auto zoomer = std::make_shared<Zoomer>();
  auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 100, 100));
  scroll->addSubview(zoomer->content);
  scroll->setDelegate(zoomer);
  scroll->setMinimumZoomScale(0.5);
  scroll->setMaximumZoomScale(3);
  struct Case {
    double asked, applied;
  };
  // One scale within the limits, one above the maximum and one below the minimum.
  for (const Case& c : {Case{2, 2}, Case{10, 3}, Case{0.1, 0.5}}) {
    SCOPED_TRACE(c.asked);
    scroll->setZoomScale(c.asked);
    EXPECT_EQ(scroll->zoomScale(), c.applied);
    EXPECT_EQ(scroll->contentSize(), (Size{200 * c.applied, 100 * c.applied}));
    EXPECT_EQ(zoomer->content->frame(), Rect(0, 0, 200 * c.applied, 100 * c.applied));
  }
  EXPECT_EQ(zoomer->zooms, 3);
  scroll->setZoomScale(2);
  // A pinch that doubles the spread from there reaches the maximum.
  auto& pinch = *scroll->pinchGestureRecognizer();
  // The spread grows from 20 to 40 points, a scale of 2, so the zoom asked for is 2 * 2 = 4 and is
  // cut to 3.
  pinch.handleTouches(TouchPhase::Began, {{1, {40, 50}, 0}, {2, {60, 50}, 0}});
  pinch.handleTouches(TouchPhase::Moved, {{1, {30, 50}, 0.1}, {2, {70, 50}, 0.1}});
  pinch.handleTouches(TouchPhase::Ended, {{1, {30, 50}, 0.2}, {2, {70, 50}, 0.2}});
  EXPECT_EQ(scroll->zoomScale(), 3);
}

}  // namespace
}  // namespace platform::ui
