/*
 * Drives a VVAdBodyView through layout, switches, panel turns and teardown, on a fake clock so
 * that turns five seconds apart need no real waiting. The fixture owns the ad because the view
 * keeps only a weak pointer to it. Layout tests set frames directly and need no window; the turn
 * timer starts on entering one, so the turn tests go through inWindow(). Panel frames are the main
 * evidence: the showing panel sits at y 0 and the waiting one a full view height below.
 */
#include "ads/views/adapters/views/nativead/VVAdBodyView.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/nativead/NativeAdTestSupport.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::ui::Rect;

namespace {

class VVAdBodyViewTest : public ::testing::Test {
 protected:
  // The frame is set before the view joins the window, so the panels already have their places
  // when the turn timer starts.
  std::shared_ptr<VVAdBodyView> inWindow(bool animationEnabled) {
    auto view = VVAdBodyView::make(Rect(), ad_, nullptr);
    view->setAnimationEnabled(animationEnabled);
    view->setFrame(Rect(0, 0, 200, 60));
    window_->addSubview(view);
    return view;
  }
  // Small steps let a slide run through its course instead of being jumped over. 4.9 s takes 98
  // steps; the 1e-9 keeps rounding in the summed t from adding one more.
  void advance(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) clock_.advance(0.05);
  }

  // Declared first, so the fake clock is in place before the ad and the window are made and goes
  // away after them.
  zvtest::FakeClockScope clock_;
  // With no switch set, a rating of 4.5 and a social text turn both choices on, and the stars then
  // take the second line.
  std::shared_ptr<VVNativeAd> ad_ = nativeadtest::nativeAd(
      {.body = "Fresh sounds for your phone, picked by our editors every week.",
       .socialContext = "12,000 people like this",
       .rating = 4.5});
  std::shared_ptr<platform::ui::Window> window_ =
      std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 480));
};

TEST_F(VVAdBodyViewTest, LaysOutTheTitleSlotAndBothPanels) {
  auto view = VVAdBodyView::make(Rect(), ad_, nullptr);
  view->setFrame(Rect(0, 0, 200, 60));
  EXPECT_EQ(view->titleHeight(), 20);
  EXPECT_EQ(view->miscMargin(), 0);
  EXPECT_EQ(view->firstContainerView()->frame(), Rect(0, 0, 200, 60));
  EXPECT_EQ(view->secondContainerView()->frame(), Rect(0, 60, 200, 60));
  EXPECT_EQ(view->descriptionLabel()->frame(), Rect(0, 0, 200, 60));
  EXPECT_EQ(view->descriptionLabel()->numberOfLines(), 3);
  EXPECT_EQ(view->descriptionLabel()->text(), *ad_->body());
  EXPECT_EQ(view->secondaryCombinedView()->frame(), Rect(0, 0, 200, 60));
  EXPECT_EQ(view->titleLabel()->text(), "Ringtones of the week");
  EXPECT_TRUE(view->starRatingView());  // 4.5 stars

  view->setRatingEnabled(false);  // passed through to the combined view
  EXPECT_FALSE(view->isRatingEnabled());
  EXPECT_EQ(view->secondaryCombinedView()->ratingEnabledInternal(), false);
  // A switch that was never set counts as off, so switching it off is stored without a new layout
  // and the stars stay for now. One point of extra height is a real change and rebuilds the lines.
  view->setFrame(Rect(0, 0, 200, 61));
  EXPECT_FALSE(view->starRatingView());
  ASSERT_TRUE(view->socialContextLabel());

  view->sizeToFit();
  EXPECT_EQ(view->frame().y(), 0);
  EXPECT_EQ(view->frame().width(), 200);
  EXPECT_DOUBLE_EQ(view->frame().height(), view->titleLabel()->frame().height() +
                                               view->socialContextLabel()->frame().height());
}

// The second panel serves as the probe: its frame is emptied before each change, and only a layout
// gives it a size again.
TEST_F(VVAdBodyViewTest, OnlyARealChangeLaysOutAgain) {
  auto view = VVAdBodyView::make(Rect(0, 0, 200, 60), ad_, nullptr);
  view->updateView(true);
  auto second = view->secondContainerView();
  // The "same" cases compare with the defaults of 0 and false, so they must run before the cases
  // that store new values.
  struct Case {
    const char* what;
    std::function<void()> change;
    bool laysOut;
  } cases[] = {
      {"same spacing", [&] { view->setAdditionalYSpacing(0); }, false},
      {"same full rating", [&] { view->setFullRatingView(false); }, false},
      {"same frame", [&] { view->setFrame(view->frame()); }, false},
      {"empty frame", [&] { view->setFrame(Rect(0, 0, 0, 60)); }, false},
      {"same ad", [&] { view->setNativeAd(ad_); }, false},
      {"new spacing", [&] { view->setAdditionalYSpacing(4); }, true},
      {"new full rating", [&] { view->setFullRatingView(true); }, true},
      {"new frame", [&] { view->setFrame(Rect(0, 0, 200, 90)); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    second->setFrame(Rect());
    c.change();
    EXPECT_EQ(second->frame() != Rect(), c.laysOut);
    // Puts the size back after the cases that alter it, so each case starts from 200 x 60.
    view->setFrame(Rect(0, 0, 200, 60));
  }
  EXPECT_EQ(view->secondaryCombinedView()->additionalYSpacing(), 4);
  EXPECT_TRUE(view->secondaryCombinedView()->isFullRatingView());
}

TEST_F(VVAdBodyViewTest, PanelsTakeTurnsEveryFiveSecondsInAWindow) {
  auto view = inWindow(true);
  auto first = view->firstContainerView();
  auto second = view->secondContainerView();
  advance(4.9);
  EXPECT_FALSE(view->isRotated());
  // Reaches 5.7 s in all: the turn starts at 5 s and its half-second slide is over by 5.5 s.
  advance(0.3 + VVAdBodyView::kRotationDuration);
  EXPECT_TRUE(view->isRotated());
  EXPECT_EQ(second->frame(), Rect(0, 0, 200, 60));
  EXPECT_EQ(first->frame(), Rect(0, 60, 200, 60));  // ready to come in from below
  // At 10.7 s the second turn, due at 10 s, has finished as well.
  advance(5);
  EXPECT_FALSE(view->isRotated());
  EXPECT_EQ(first->frame(), Rect(0, 0, 200, 60));
  EXPECT_EQ(second->frame(), Rect(0, 60, 200, 60));

  // Turned while animation goes off: it turns back once and then stays.
  advance(5);
  ASSERT_TRUE(view->isRotated());
  view->setAnimationEnabled(false);
  // Covers three turn times. The first brings the title panel back, since turning back does not
  // depend on the animation switch; the later ones find the first panel showing and animation off,
  // so nothing moves.
  advance(15);
  EXPECT_FALSE(view->isRotated());
  EXPECT_EQ(first->frame(), Rect(0, 0, 200, 60));
}

TEST_F(VVAdBodyViewTest, WithAnimationOffThePanelsNeverTurnAndTeardownStopsTheTimer) {
  auto view = inWindow(false);
  auto first = view->firstContainerView();
  advance(16);
  EXPECT_FALSE(view->isRotated());
  EXPECT_EQ(first->frame(), Rect(0, 0, 200, 60));

  // A strong copy of the timer, so that its state can still be read once the view is gone.
  auto timer = view->rotationTimer();
  ASSERT_TRUE(timer && timer->isValid());
  view->removeFromSuperview();
  EXPECT_TRUE(timer->isValid());  // leaving the window keeps it running
  // The window let go of the view above, so this drops the last reference and the destructor runs.
  view.reset();
  EXPECT_FALSE(timer->isValid());
}

TEST_F(VVAdBodyViewTest, WithoutACombinedViewTheSwitchesAreOffAndNoSpaceIsSpare) {
  auto view = VVAdBodyView::make(Rect(0, 0, 200, 60), ad_, nullptr);
  view->updateView(true);
  EXPECT_FALSE(view->spareSpace().isEmpty());
  // The body view holds the combined view weakly, so taking it out of its parent destroys it.
  view->secondaryCombinedView()->removeFromSuperview();
  ASSERT_FALSE(view->secondaryCombinedView());
  EXPECT_EQ(view->spareSpace(), Rect());
  view->setRatingEnabled(true);
  view->setSocialContextEnabled(true);
  EXPECT_FALSE(view->isRatingEnabled());
  EXPECT_FALSE(view->isSocialContextEnabled());
  view->updateView(true);  // lays out what is left
  EXPECT_EQ(view->descriptionLabel()->frame(), Rect(0, 0, 200, 60));
}

TEST_F(VVAdBodyViewTest, BothPanelsLookAsTheirPictures) {
  auto view = inWindow(true);
  view->setBackgroundColor(platform::graphics::Color::whiteColor());
  const auto testdata = std::filesystem::path(__FILE__).parent_path() / "testdata";
  adtest::expectLooksLikePicture(*view, testdata, "body-view-title");
  // 5.6 s is past both the turn at 5 s and the end of its slide, so the picture shows a panel at
  // rest.
  advance(5.1 + VVAdBodyView::kRotationDuration);
  ASSERT_TRUE(view->isRotated());
  adtest::expectLooksLikePicture(*view, testdata, "body-view-body");
}

}  // namespace
