/*
 * Checks the seek bar's geometry: pixel snapping, the loaded bar's width, and the track's change
 * under a touch. The fixture builds a 103 x 24 scrubber, and a fake clock moves its animations on.
 * Frames set by layout are read after layOut(), and the teardown sets the screen scale to 2
 * because the scale is global and outlives a test.
 */
#include "ads/views/adapters/views/VVAdVideoScrubber.h"

#include <gtest/gtest.h>

#include "ads/core/VVScreen.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "testing/FakeClockScope.h"

using platform::ui::Rect;

namespace {

class VVAdVideoScrubberTest : public ::testing::Test {
 protected:
  void useScreenScale(double scale) {
    platform::ui::Screen::main().setScale(scale);
    VVScreen::recomputeCachedState();  // the ad SDK keeps the scale it first saw
  }
  void TearDown() override { useScreenScale(2); }

  void layOut() {
    // Marking the view first makes the layout run even if nothing else has asked for one.
    scrubber_->setNeedsLayout();
    scrubber_->layoutIfNeeded();
  }

  // Declared before the scrubber, so the clock is in place when the scrubber is made and is
  // destroyed after it.
  zvtest::FakeClockScope clock_;
  std::shared_ptr<VVAdVideoScrubber> scrubber_ = VVAdVideoScrubber::make(Rect(0, 0, 103, 24));
};

TEST_F(VVAdVideoScrubberTest, PlayedBarIsSnappedToDevicePixels) {
  scrubber_->setMaximumValue(10);
  scrubber_->setValue(1);  // 10.3 points of 103
  struct Case {
    double scale;
    double width;
  } cases[] = {{2, 10.5}, {1, 10.0}, {3, 31.0 / 3}};
  // 10.3 points are 20.6 pixels at scale 2, rounded to 21 and so 10.5 points; scale 1 gives 10,
  // and scale 3 rounds 30.9 to 31 pixels.
  for (const auto& c : cases) {
    useScreenScale(c.scale);
    layOut();
    // The scrubber computes widths as float, so both sides are narrowed before comparing; 31 / 3
    // has no exact value.
    EXPECT_DOUBLE_EQ(static_cast<float>(scrubber_->playedBar().frame().width()),
                     static_cast<float>(c.width))
        << "scale " << c.scale;
  }
  EXPECT_EQ(scrubber_->trackView().frame(), Rect(0, 22, 103, 2));
  EXPECT_EQ(scrubber_->fullBar().frame(), Rect(0, 0, 103, 2));

  // Only the bars show: the slider's own track and thumb are invisible.
  scrubber_->layer().setShadowOpacity(0);
  auto picture = platform::ui::renderView(*scrubber_, 1);
  // Row 12 is above the track, which fills rows 22 and 23.
  for (int x : {5, 20, 50, 98}) EXPECT_EQ(picture.pixel(x, 12).a, 0) << x;
  EXPECT_EQ(picture.pixel(5, 23), (platform::graphics::Pixel{255, 255, 255, 255}));  // played
  // Nothing is loaded yet, so only the full bar at 0.35 alpha, about 89 of 255, lies here.
  EXPECT_LT(picture.pixel(50, 23).a, 128);                                          // not yet
}

TEST_F(VVAdVideoScrubberTest, LoadedBarFollowsThePlayableDuration) {
  scrubber_->setMaximumValue(10);
  layOut();
  scrubber_->setPlayableDuration(10);
  EXPECT_EQ(scrubber_->loadedBar().frame().width(), 103);
  scrubber_->setPlayableDuration(0);
  EXPECT_EQ(scrubber_->loadedBar().frame().width(), 0);

  scrubber_->setPlayableDuration(5, true);
  EXPECT_TRUE(scrubber_->loadedBar().layer().hasViewAnimations());
  clock_.advance(0.2);
  EXPECT_FALSE(scrubber_->loadedBar().layer().hasViewAnimations());
  scrubber_->setPlayableDuration(5, true);  // the same value: nothing moves
  EXPECT_FALSE(scrubber_->loadedBar().layer().hasViewAnimations());

  // A zero maximum gives empty bars rather than a division by zero.
  scrubber_->setMaximumValue(0);
  // 3 differs from the 5 set before, so the setter does resize the bar.
  scrubber_->setPlayableDuration(3);
  layOut();
  EXPECT_EQ(scrubber_->loadedBar().frame().width(), 0);
  EXPECT_EQ(scrubber_->playedBar().frame().width(), 0);
}

TEST_F(VVAdVideoScrubberTest, TouchThickensAndInsetsTheTrackAtTheNextLayout) {
  layOut();
  platform::ui::Touch touch{1, {90, 12}, 0, platform::ui::TouchPhase::Began, 1};
  scrubber_->touchesBegan({touch});
  EXPECT_TRUE(scrubber_->isTracking());
  layOut();
  // The top is 24 - 6 = 18 and the width 103 - 2 * 6 = 91.
  EXPECT_EQ(scrubber_->trackView().frame(), Rect(6, 18, 91, 6));
  touch.phase = platform::ui::TouchPhase::Ended;
  scrubber_->touchesEnded({touch});
  layOut();
  EXPECT_EQ(scrubber_->trackView().frame(), Rect(0, 22, 103, 2));

  scrubber_->setHitAreaBelowScrubber(4);
  layOut();
  // The 4 points below lift the thin track: 24 - 4 - 2 = 18.
  EXPECT_EQ(scrubber_->trackView().frame(), Rect(0, 18, 103, 2));
}

}  // namespace
