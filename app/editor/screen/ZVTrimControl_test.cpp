#include "app/editor/screen/ZVTrimControl.h"

#include <gtest/gtest.h>

#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::ui::ImageView;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Touch;
using platform::ui::TouchPhase;

namespace {

struct RecordingDelegate : ZVTrimControlDelegate {
  int changes = 0, seeks = 0, scrolls = 0;
  void trimControl(ZVTrimControl&, float, float, float) override { ++changes; }
  void syncPlayerWithSlider() override { ++seeks; }
  void syncScroller() override { ++scrolls; }
};

// A 344-point control over a 120 s song: the waveform is 960 points wide (8 points a second,
// 30 s on the 240 points between the indents), as the song screen lays it out.
class TrimControlTest : public ::testing::Test {
 protected:
  static constexpr double kWidth = 344, kHeight = 200;

  void SetUp() override {
    window_ = std::make_shared<platform::ui::Window>(Rect(0, 0, kWidth, kHeight));
    control_ = ZVTrimControl::create(Rect(0, 0, kWidth, kHeight));
    window_->addSubview(control_);
    control_->setDelegate(delegate_);
  }

  void configure(double seconds, double width = 960) {
    auto& scroll = *control_->waveFormScroll();
    auto wave = std::make_shared<ImageView>(Rect(52, 50, width, 100));
    scroll.setMinScaleValue(10);
    scroll.setIndent(52);
    scroll.setDuration(seconds);
    scroll.addSubview(wave);
    scroll.setContentSize({width + 104, 100});
    scroll.addTimeLabels();
    control_->setTotalSongLength(seconds);
  }

  // Places the range at content positions for the current zoom, with the scroll at offset.
  void place(double offset, double rightX) {
    control_->waveFormScroll()->setContentOffset({offset, 0});
    control_->rightTrimBlind()->setFrame(Rect(rightX, 0, kWidth - rightX, kHeight));
    control_->updateValues();
  }

  Point handle(const ZVTrimBlind& blind) {
    auto f = blind.thumbControlView()->frame();
    return blind.convertPointTo(f.center(), nullptr);
  }
  void touch(TouchPhase phase, Point at) {
    window_->sendTouches(phase, {Touch{1, at, clock_.clock().uptime(), phase, 1}});
  }
  // Puts a finger on the point and moves it by dx in steps, keeping it down.
  void hold(Point at, double dx) {
    touch(TouchPhase::Began, at);
    int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      clock_.clock().advance(0.01);
      touch(TouchPhase::Moved, {at.x + dx * i / steps, at.y});
    }
  }

  double trim(bool left) {
    return left ? control_->getLeftBlindTrimPoint() : control_->getRightBlindTrimPoint();
  }

  zvtest::FakeClockScope clock_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<ZVTrimControl> control_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(TrimControlTest, ConvertsBetweenSecondsAndPoints) {
  configure(120);
  struct Case {
    double offset, rightX;
    double start, finish, pixelsFor30, minDistance;
  } cases[] = {
      {0, 292, 0, 30, 240, 64},         // as set up: 30 s on screen
      {100, 292, 12.5, 42.5, 240, 64},  // scrolled by 100 points = 12.5 s
      {0, 212, 0, 20, 240, 64},
      {3.3, 212, 0.4, 20.4, 240, 64},  // rounded to 0.1 s
  };
  for (auto& c : cases) {
    place(c.offset, c.rightX);
    SCOPED_TRACE(c.offset);
    EXPECT_DOUBLE_EQ(control_->getStartSecs(), c.start);
    EXPECT_DOUBLE_EQ(control_->getFinishSecs(), c.finish);
    EXPECT_DOUBLE_EQ(control_->getPixelsFromSecs(30), c.pixelsFor30);
    EXPECT_DOUBLE_EQ(control_->getMinTrimDistanse(), c.minDistance);
    EXPECT_DOUBLE_EQ(control_->getLeftBlindWidth(), 52 + 8 * c.start);
  }
}

TEST_F(TrimControlTest, ValuesStayInsideTheSongAndTheLabelIsClamped) {
  configure(120);
  EXPECT_EQ(control_->trimTimeLabel()->text(), "30 sec");

  place(-3.2, 292);  // a start of -0.4 s
  EXPECT_DOUBLE_EQ(control_->startValue(), 0);
  place(800, 292);  // a finish past the end
  EXPECT_DOUBLE_EQ(control_->finishValue(), 120);

  struct Case {
    double rightX;
    const char* label;
  } cases[] = {{80, "4 sec"}, {52 + 28, "4 sec"}, {212, "20 sec"}, {292, "30 sec"}};
  for (auto& c : cases) {
    place(0, c.rightX);
    control_->updateTrimTimeLabel();
    EXPECT_EQ(control_->trimTimeLabel()->text(), c.label) << c.rightX;
  }
  // 2 minutes of range still reads 30.
  control_->waveFormScroll()->setContentSize({16 * 120 + 104, 100});
  place(0, 292);
  control_->setTotalSongLength(120);
  control_->updateLeftControlOffset(0);
  EXPECT_EQ(control_->trimTimeLabel()->text(), "30 sec");
}

TEST_F(TrimControlTest, ASongShorterThanTheScreenGetsItsRangeFittedToItsEnd) {
  configure(20, 160);
  EXPECT_DOUBLE_EQ(control_->getFinishSecs(), 30);  // the blind at the control's edge
  control_->fitRangeToSong();
  EXPECT_DOUBLE_EQ(control_->getFinishSecs(), 20);
  EXPECT_DOUBLE_EQ(control_->getRightBlindTrimPoint(), 52 + 160);
  EXPECT_EQ(control_->trimTimeLabel()->text(), "20 sec");

  // Released, the waveform stays at the left end instead of scrolling to a negative offset.
  touch(TouchPhase::Began, handle(*control_->leftTrimBlind()));
  touch(TouchPhase::Ended, handle(*control_->leftTrimBlind()));
  EXPECT_EQ(control_->scale(), 1.0);
  EXPECT_DOUBLE_EQ(control_->waveFormScroll()->contentOffset().x, 0);
  EXPECT_DOUBLE_EQ(control_->getStartSecs(), 0);
  EXPECT_DOUBLE_EQ(control_->getFinishSecs(), 20);
}

TEST_F(TrimControlTest, AStartScrolledOutOfViewPutsTheBlindLeftOfTheControl) {
  configure(120);
  place(0, 292);
  control_->updateLeftControlOffset(100);
  auto f = control_->leftTrimBlind()->frame();
  EXPECT_DOUBLE_EQ(f.x(), -48 - 52);
  EXPECT_DOUBLE_EQ(f.width(), 52);
  control_->updateTrimTimeLabel();
  // Centred between 0 and the right trim point.
  EXPECT_DOUBLE_EQ(control_->trimTimeLabel()->frame().midX(), 292 * 0.5);
}

TEST_F(TrimControlTest, TimeTexts) {
  struct Case {
    long seconds;
    const char* control;
    const char* mark;
  } cases[] = {{5, "00:05", "  0.05"},
               {9, "00:09", "  0.09"},
               {65, "01:05", "  1.05"},
               {75, "01:15", "  1.15"},
               {600, "10:00", "  10.00"}};
  for (auto& c : cases) {
    EXPECT_EQ(ZVTrimControl::stringFromTime(c.seconds), c.control);
    EXPECT_EQ(ZVWaveScroll::stringFromTime(c.seconds), c.mark);
  }
}

TEST_F(TrimControlTest, BeforeTheLengthIsKnownEverythingAnswersZeroAndTouchesAreIgnored) {
  // Nothing configured: no length, no content.
  EXPECT_EQ(control_->getStartSecs(), 0);
  EXPECT_EQ(control_->getFinishSecs(), 0);
  EXPECT_EQ(control_->getCurrentSecs(), 0);
  EXPECT_EQ(control_->getMinTrimDistanse(), 0);
  hold(handle(*control_->leftTrimBlind()), 40);
  touch(TouchPhase::Ended, {0, 0});
  window_->tap({150, 30});
  control_->scrollWaveformIfNeeded();
  EXPECT_EQ(control_->scale(), 1.0);
  EXPECT_EQ(control_->minTrimDistanse(), 0);
  EXPECT_EQ(delegate_->seeks + delegate_->scrolls + delegate_->changes, 0);

  // Content but no length yet.
  configure(0);
  hold(handle(*control_->rightTrimBlind()), -40);
  EXPECT_EQ(control_->scale(), 1.0);
  EXPECT_EQ(control_->getPixelsFromSecs(30), 0);
}

TEST_F(TrimControlTest, HoldingABlindZoomsInTwiceAroundTheHeldEnd) {
  configure(120);
  place(320, 212);  // 40 s to 60 s
  auto& scroll = *control_->waveFormScroll();
  double markX = scroll.timeMarks()[3]->frame().x();

  touch(TouchPhase::Began, handle(*control_->leftTrimBlind()));
  EXPECT_EQ(control_->scale(), 2.0);
  EXPECT_DOUBLE_EQ(scroll.contentSize().width, 1920 + 104);
  EXPECT_DOUBLE_EQ(scroll.contentOffset().x, 640);
  EXPECT_DOUBLE_EQ(trim(true), 52);  // the start stays under the finger
  EXPECT_DOUBLE_EQ(control_->getStartSecs(), 40);
  EXPECT_DOUBLE_EQ(control_->getFinishSecs(), 60);
  EXPECT_DOUBLE_EQ(control_->minTrimDistanse(), 64);  // 8 s unzoomed, 4 s now
  EXPECT_DOUBLE_EQ(scroll.timeMarks()[0]->frame().x(), 52);
  EXPECT_DOUBLE_EQ(scroll.timeMarks()[3]->frame().x(), (markX - 52) * 2 + 52);
  EXPECT_FALSE(scroll.isUserInteractionEnabled());
  EXPECT_EQ(delegate_->scrolls, 1);

  // A second touch while zoomed changes nothing.
  double offset = scroll.contentOffset().x;
  control_->receiveTouch(*control_->rightTrimBlind());
  EXPECT_DOUBLE_EQ(scroll.contentOffset().x, offset);
  EXPECT_FALSE(control_->leftTrimBlind()->isOnScroll());

  // Release: back to the unzoomed width with the range's middle 160 points in.
  touch(TouchPhase::Ended, handle(*control_->leftTrimBlind()));
  EXPECT_EQ(control_->scale(), 1.0);
  EXPECT_DOUBLE_EQ(scroll.contentSize().width, 1064);
  EXPECT_DOUBLE_EQ(scroll.contentOffset().x, 52 + 50 * 8 - 160);
  EXPECT_DOUBLE_EQ(scroll.timeMarks()[3]->frame().x(), markX);
  EXPECT_DOUBLE_EQ(control_->getStartSecs(), 40);
  EXPECT_DOUBLE_EQ(control_->getFinishSecs(), 60);
  EXPECT_TRUE(scroll.isUserInteractionEnabled());
}

TEST_F(TrimControlTest, DraggedBlindsStopAtTheIndentsAndTheMinimumDistance) {
  configure(120);
  struct Case {
    bool left;
    double rightX;  // unzoomed
    double dx;
    double expected;  // trim point while still held (zoomed)
  } cases[] = {
      {true, 132, 400, 212 - 64},       // left past the right blind: one minimum distance before it
      {true, 212, 400, 344 - 52 - 64},  // right blind out of view: the control's limit
      {true, 212, -200, 52},            // left of the indent
      {false, 212, 400, 344 - 52},      // right past the control's edge
      {false, 212, -400, 52 + 64},      // right past the left blind
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dx);
    place(0, c.rightX);
    auto& blind = c.left ? *control_->leftTrimBlind() : *control_->rightTrimBlind();
    hold(handle(blind), c.dx);
    EXPECT_DOUBLE_EQ(trim(c.left), c.expected);
    EXPECT_TRUE(control_->panGestureEnabled());
    touch(TouchPhase::Ended, handle(blind));
    EXPECT_EQ(control_->scale(), 1.0);
    // Zoomed, the minimum distance spans 4 s.
    EXPECT_GE(control_->getFinishSecs() - control_->getStartSecs(), 4.0 - 0.05)
        << control_->getStartSecs() << " " << control_->getFinishSecs();
  }
}

TEST_F(TrimControlTest, HoldingTheLeftBlindAtTheEdgeGrowsTheRangeToThirtySecondsThenSlides) {
  configure(120);
  place(320, 212);  // 40 s to 60 s
  hold(handle(*control_->leftTrimBlind()), -60);
  ASSERT_DOUBLE_EQ(trim(true), 52);

  std::vector<double> lengths;
  for (int tick = 0; tick < 120; ++tick) {
    control_->scrollWaveformIfNeeded();
    lengths.push_back(control_->finishValue() - control_->startValue());
  }
  // 2 points (1/8 s zoomed) per tick: 80 ticks to grow from 20 s to 30 s.
  EXPECT_NEAR(lengths[39], 25, 0.15);
  EXPECT_NEAR(lengths[79], 30, 0.15);
  for (std::size_t i = 85; i < lengths.size(); ++i) EXPECT_NEAR(lengths[i], 30, 0.21) << i;
  control_->updateValues();
  EXPECT_LT(control_->finishValue(), 60);  // the range slid left
  EXPECT_NEAR(control_->startValue(), 40 - 120 * 0.125, 0.2);
}

TEST_F(TrimControlTest, HoldingTheRightBlindAtTheEdgeGrowsUpToThirtySecondsOrTheSongsEnd) {
  struct Case {
    double song, offset, rightX;
    double finalFinish;
  } cases[] = {
      {120, 0, 212, 30},  // 0-20 s grows to 30 s and stops
      {32, 80, 172, 32},  // 10-25 s of a 32 s song: stops at the end of the content
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.song);
    SetUp();
    configure(c.song, 8 * c.song);
    place(c.offset, c.rightX);
    hold(handle(*control_->rightTrimBlind()), 200);
    ASSERT_TRUE(control_->leftTrimBlind()->isOnScroll());
    for (int tick = 0; tick < 200; ++tick) control_->scrollWaveformIfNeeded();
    control_->updateValues();
    EXPECT_NEAR(control_->finishValue(), c.finalFinish, 0.15);
    EXPECT_NEAR(control_->startValue(), c.offset / 8, 0.05);
  }
}

TEST_F(TrimControlTest, ReleasingTheRightBlindSeeksOnlyWhenTheIndicatorLeftTheRange) {
  configure(120);
  struct Case {
    double indicatorSeconds;
    int seeks;
  } cases[] = {{45, 0}, {70, 1}};
  for (auto& c : cases) {
    SetUp();
    configure(120);
    place(320, 212);  // 40 s to 60 s
    touch(TouchPhase::Began, handle(*control_->rightTrimBlind()));
    control_->updateMiddle(c.indicatorSeconds);  // playback moved it while held
    int before = delegate_->seeks;
    touch(TouchPhase::Ended, handle(*control_->rightTrimBlind()));
    EXPECT_EQ(delegate_->seeks - before, c.seeks) << c.indicatorSeconds;
    double expected = c.seeks ? 60 : c.indicatorSeconds;
    EXPECT_NEAR(control_->getCurrentSecs(), expected, 1e-9);
  }
}

TEST_F(TrimControlTest, TapsMoveTheIndicatorAndSeek) {
  configure(120);
  place(0, 212);            // 0 to 20 s
  window_->tap({150, 30});  // on the waveform: the indicator's left edge goes there
  EXPECT_DOUBLE_EQ(control_->sliderMiddleView()->frame().x(), 150);
  EXPECT_EQ(delegate_->seeks, 1);
  control_->waveFormScroll()->setContentOffset({100, 0});
  clock_.advance(1);
  window_->tap({100, 30});
  EXPECT_DOUBLE_EQ(control_->sliderMiddleView()->frame().x(), 100);
  control_->waveFormScroll()->setContentOffset({0, 0});

  clock_.advance(1);
  window_->tap({20, 30});  // left shade: the start
  EXPECT_NEAR(control_->getCurrentSecs(), 0, 1e-9);
  clock_.advance(1);
  window_->tap({320, 190});  // right shade: 2 s before the finish
  EXPECT_NEAR(control_->getCurrentSecs(), 18, 1e-9);
  EXPECT_EQ(delegate_->seeks, 4);
}

TEST_F(TrimControlTest, TheIndicatorIsDraggedOnlyInsideTheRange) {
  configure(120);
  place(0, 212);  // 0 to 20 s
  control_->resetMiddleIndicator();
  auto centre = [&] { return control_->sliderMiddleView()->frame().midX(); };
  struct Case {
    double dx, expected;
  } cases[] = {{80, 132}, {300, 212}, {-400, 52}};
  for (auto& c : cases) {
    // The half inside the range: at either end a blind lies over the other half.
    hold({centre() + (centre() < 100 ? 4 : -4), 150}, c.dx);
    touch(TouchPhase::Ended, {0, 150});
    EXPECT_DOUBLE_EQ(centre(), c.expected) << c.dx;
  }
  EXPECT_GT(delegate_->changes, 0);
  EXPECT_EQ(delegate_->seeks, 0);  // the screen reads the indicator when it is told of the change
}

TEST_F(TrimControlTest, ScrollingTheWaveformMovesTheRangeAndSeeksToItsStart) {
  configure(120);
  auto& scroll = *control_->waveFormScroll();
  scroll.drag({-200, 0}, {0, 0});
  EXPECT_DOUBLE_EQ(control_->getStartSecs(), 25);
  EXPECT_DOUBLE_EQ(control_->getFinishSecs(), 55);
  EXPECT_NEAR(control_->getCurrentSecs(), 25, 1e-9);
  EXPECT_GE(delegate_->seeks, 1);
}

}  // namespace
