/*
 * Checks the badge's placement in its superview, the corner its mask rounds, the timed slide of
 * the label and what taps do. Each test gets a fresh fixture with a 320 by 250 superview, a
 * presenting controller, an icon and a link. Time comes from a fake clock, so slides and the 2 s
 * wait move on only when a test calls advance.
 */
#include "ads/display/public/VVAdChoicesView.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::ui::Rect;

namespace {

class AdChoicesViewTest : public ::testing::Test {
 protected:
  // The badge keeps the icon and the controller only weakly, so both live in the fixture; a
  // temporary icon would turn the badge into one without an icon. Icon and link are passed or left
  // out together, since the badge needs both.
  std::shared_ptr<VVAdChoicesView> badge(bool withIcon, bool expandable) {
    auto view = VVAdChoicesView::make(
        root_, withIcon ? icon_ : nullptr, withIcon ? link_ : std::nullopt, nullptr, expandable);
    superview_->addSubview(view);
    return view;
  }
  void advance(double seconds) {
    // Small steps let work scheduled by one step, such as the timer set when a slide ends, come
    // due in a later one. Rounding in the sum can add a step, so leave some slack around expected
    // times.
    for (double t = 0; t < seconds; t += 0.05) clock_.advance(0.05);
  }

  zvtest::FakeClockScope clock_;
  std::shared_ptr<platform::ui::ViewController> root_ =
      std::make_shared<platform::ui::ViewController>();
  std::shared_ptr<platform::ui::View> superview_ =
      std::make_shared<platform::ui::View>(Rect(0, 0, 320, 250));
  std::shared_ptr<VVAdImage> icon_ = std::make_shared<VVAdImage>(
      platform::URL::fromString("http://127.0.0.1:9/adchoices.png"), 12, 12);
  std::optional<platform::URL> link_ = platform::URL::fromString("https://example.com/choices");
};

TEST_F(AdChoicesViewTest, SitsInTheCornerItIsGiven) {
  auto outFromStart = badge(true, false);
  outFromStart->updateFrameFromSuperview();
  // 20 points for the icon and 60 for the label make 80, so x is 320 - 80.
  EXPECT_EQ(outFromStart->frame(), Rect(240, 0, 80, 20));
  EXPECT_EQ(outFromStart->sponsoredImageView()->frame(), Rect(4, 4, 12, 12));
  ASSERT_TRUE(outFromStart->label());
  EXPECT_EQ(outFromStart->label()->frame().x(), 20);
  EXPECT_EQ(outFromStart->label()->frame().width(), 60);
  EXPECT_EQ(outFromStart->label()->text(), "AdChoices");
  EXPECT_TRUE(outFromStart->isExtended());
  // One label only: the one made at construction gives way to the label slid out.
  int labels = 0;
  for (const auto& subview : outFromStart->subviews()) {
    labels += dynamic_cast<platform::ui::Label*>(subview.get()) != nullptr;
  }
  EXPECT_EQ(labels, 1);

  auto folded = badge(true, true);
  folded->updateFrameFromSuperview();
  // An expandable badge reserves no width for its label, so x is 320 - 20.
  EXPECT_EQ(folded->frame(), Rect(300, 0, 20, 20));
  EXPECT_FALSE(folded->label());

  superview_->setFrame(Rect(0, 0, 320, 100));
  auto sponsored = badge(false, false);
  sponsored->updateFrameFromSuperview(VVAdChoicesView::kCornerBottomRight);
  // Without an icon the badge is 50 by 15: x is 320 - 50 and y is 100 - 15.
  EXPECT_EQ(sponsored->frame(), Rect(270, 85, 50, 15));
  EXPECT_EQ(sponsored->label()->text(), "Sponsored");
  EXPECT_EQ(sponsored->label()->frame(), Rect(0, 0, 50, 15));

  EXPECT_THROW(sponsored->updateFrameFromSuperview(VVAdChoicesView::kAllCorners),
               platform::Exception);
}

TEST_F(AdChoicesViewTest, TheMaskRoundsTheCornerAcrossFromTheBadge) {
  auto view = badge(true, false);
  struct Case {
    unsigned corner;
    unsigned rounded;
  } cases[] = {{1, 8}, {2, 4}, {4, 2}, {8, 1}, {0, 15}, {15, 15}, {3, 15}};
  for (const auto& c : cases) {
    // setCorner only stores the value; the mask layer itself is rebuilt by the next layout. Zero
    // and combined bits fall back to all corners.
    view->setCorner(c.corner);
    EXPECT_EQ(view->maskCornerForCurrentState(), c.rounded) << c.corner;
  }
  // Top right: only the bottom left corner is cut.
  view->updateFrameFromSuperview(VVAdChoicesView::kCornerTopRight);
  auto* mask = dynamic_cast<platform::ui::ShapeLayer*>(view->layer().mask().get());
  ASSERT_TRUE(mask && mask->path());
  // The arc's centre is (5, 15) with radius 5, and this point is about 6.4 away from it, so it is
  // cut off.
  EXPECT_FALSE(mask->path()->contains({0.5, 19.5}));
  EXPECT_TRUE(mask->path()->contains({0.5, 0.5}));
  EXPECT_TRUE(mask->path()->contains({79.5, 19.5}));
}

TEST_F(AdChoicesViewTest, ATapSlidesTheLabelOutForTwoSecondsThenOpensThePage) {
  auto window = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 568));
  window->setRootViewController(root_);
  window->makeKeyAndVisible();
  root_->view()->addSubview(superview_);
  auto view = badge(true, true);
  view->updateFrameFromSuperview();

  view->sponsoredImageTapped();
  EXPECT_TRUE(view->isAnimating());
  view->extend(false, true, false);  // dropped while animating
  advance(0.3);
  EXPECT_TRUE(view->isExtended());
  EXPECT_EQ(view->frame(), Rect(240, 0, 80, 20));
  ASSERT_TRUE(view->label());
  EXPECT_EQ(view->label()->text(), "AdChoices");

  advance(2.0);
  // About 2.3 s after the tap the label still counts as out, because extended_ changes only when
  // the collapse has finished, at about 2.5 s.
  EXPECT_TRUE(view->isExtended());
  advance(0.6);  // the collapse starts 2 s after the label appeared and takes 0.25 s
  EXPECT_FALSE(view->isExtended());
  EXPECT_EQ(view->frame(), Rect(300, 0, 20, 20));
  EXPECT_FALSE(view->label());

  view->sponsoredImageTapped();
  advance(0.3);
  view->sponsoredImageTapped();  // out: opens the page
  // Time for the presentation to finish, since the link is loaded from its completion; still short
  // of the 2 s after which the label folds in.
  advance(1.0);
  EXPECT_EQ(root_->presentedViewController(), view->adChoicesBrowserController());
  EXPECT_EQ(view->adChoicesBrowserController()->webView()->currentURL(),
            std::optional<std::string>("https://example.com/choices"));
}

TEST_F(AdChoicesViewTest, TheSponsoredBadgeIgnoresTaps) {
  // No icon and link here, so the tap returns before it reaches extend.
  auto view = VVAdChoicesView::make();
  view->sponsoredImageTapped();
  EXPECT_FALSE(view->isAnimating());
  EXPECT_EQ(view->label()->text(), "Sponsored");
}

}  // namespace
