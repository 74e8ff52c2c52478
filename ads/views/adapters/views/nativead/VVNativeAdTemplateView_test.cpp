/*
 * Tests the template layouts through the path an app would use: factory, frame, window, then
 * populate. The cases check band heights and frames, the pinned templates, text that must not
 * overlap, the default looks and the finished pictures. Device model and screen orientation are
 * shared by the whole process, so the fixture sets the model at the start and puts both back at
 * the end.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdTemplateView.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ads/core/util/VVDevice.h"
#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/nativead/NativeAdTestSupport.h"
#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"

using platform::InterfaceOrientation;
using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Rect;

namespace {

class VVNativeAdTemplateViewTest : public ::testing::Test {
 protected:
  VVNativeAdTemplateViewTest() {
    // The cached device facts must be dropped after each change of machine, or the layout could go
    // on using the previous model's.
    platform::DeviceFacts::shared().setMachine("iPhone7,2");
    VVDevice::resetCache();
  }
  ~VVNativeAdTemplateViewTest() override {
    // Orientation belongs to the shared application object, so a landscape case would otherwise
    // carry over into the next test.
    orient(InterfaceOrientation::Portrait);
    platform::DeviceFacts::shared().reset();
    VVDevice::resetCache();
  }
  static void orient(InterfaceOrientation orientation) {
    platform::Application::sharedApplication()->setStatusBarOrientation(orientation);
  }
  // The frame is set before populate(), so the parts are built and laid out at their final height.
  // The first populate() also builds them, which is why the callers can read the bands straight
  // away.
  VVNativeAdView::Ptr shown(std::int32_t type, Rect frame) {
    auto view = VVNativeAdView::nativeAdViewWithNativeAd(ad_, type);
    view->setFrame(frame);
    window_.controller->view()->addSubview(view);
    view->populate(ad_);
    return view;
  }

  // Waits for the icon, and the cover with its strips where the template shows one, to come
  // from the server.
  static bool picturesArrive(const VVNativeAdView& view) {
    // Runs the main loop, because the icon is set from an asynchronous load. A template without a
    // media view waits for the icon only, as its cover is never given the ad.
    return platform::RunLoop::main().runUntil(
        [&] {
          auto cover = view.coverImageView() ? view.coverImageView()->imageView() : nullptr;
          return view.iconImageView()->image() &&
                 (!view.usesMediaView() || (cover && cover->imageView().image()));
        },
        zvtest::kHangSeconds);
  }

  zvtest::FakeClockScope clock_;
  nativeadtest::AdPictures pictures_;
  // Reads pictures_.url() while being initialized, so pictures_ must stay declared above it.
  std::shared_ptr<VVNativeAd> ad_ = nativeadtest::nativeAd(
      {.socialContext = "12,000 people like this", .rating = 4.5, .picturesAt = pictures_.url()});
  nativeadtest::KeyWindow window_{Rect(0, 0, 414, 736)};
};

TEST_F(VVNativeAdTemplateViewTest, BandsFollowTheHeightAndOrientationWithinTheirBounds) {
  struct Case {
    InterfaceOrientation orientation;
    // At 120 in portrait, 120 / 3 = 40 is raised to 50, then 70 / 3 is raised to 50, and 20 is
    // left for the cover. At 100 in landscape, 100 / 5 = 20 and 75 / 5 = 15 both become 25,
    // leaving 50.
    double height;
    float header, cover, details;
  } cases[] = {
      {InterfaceOrientation::Portrait, 400, 100, 200, 100},
      {InterfaceOrientation::LandscapeLeft, 100, 25, 50, 25},
      {InterfaceOrientation::Portrait, 120, 50, 20, 50},
      {InterfaceOrientation::Portrait, 60, 50, -40, 50},  // a negative cover is passed on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    // Set before the view is made, as the heights are derived from the orientation each time they
    // are read.
    orient(c.orientation);
    // Type 4 pins no band, so its getters show the derived heights.
    auto view =
        std::static_pointer_cast<VVNativeAdTemplateView>(shown(4, Rect(0, 0, 320, c.height)));
    EXPECT_FLOAT_EQ(view->headerSize(), c.header);
    EXPECT_FLOAT_EQ(view->coverImageSize(), c.cover);
    EXPECT_FLOAT_EQ(view->detailsSize(), c.details);
  }
}

TEST_F(VVNativeAdTemplateViewTest, BandsSpanTheContentWidthFromTheContainersX) {
  // One width below the 360-point content limit and one above it: 320 gives x = 0, while 414 gives
  // (414 - 360) / 2 = 27.
  for (double width : {320.0, 414.0}) {
    auto view = std::static_pointer_cast<VVNativeAdTemplateView>(shown(4, Rect(0, 0, width, 400)));
    const double x = view->containerView()->frame().x();
    const double w = std::min(width, 360.0);
    EXPECT_EQ(x, (width - w) / 2);
    EXPECT_EQ(view->headerView()->frame(), Rect(x, 0, w, 100));
    // The cover's frame is relative to the container, so its x stays 0 where the other two bands
    // carry the offset.
    EXPECT_EQ(view->coverImageView()->frame(), Rect(0, 100, w, 200));
    EXPECT_EQ(view->detailsView()->frame(), Rect(x, 300, w, 100));
    EXPECT_FALSE(view->bodyView()->isAnimationEnabled());
    // The base's slots are the details band's controls.
    EXPECT_EQ(view->callToActionButton(), view->detailsView()->callToActionButton());
    EXPECT_EQ(view->iconImageView(), view->detailsView()->iconImageView());
    EXPECT_EQ(view->titleLabel(), view->detailsView()->bodyView()->titleLabel());

    const Rect header = view->headerView()->frame();
    view->updateView(false);
    // A frame no layout would produce shows whether one ran: false must leave it, true must put
    // the header back.
    view->headerView()->setFrame(Rect(1, 1, 1, 1));
    view->updateView(false);  // changes nothing
    EXPECT_EQ(view->headerView()->frame(), Rect(1, 1, 1, 1));
    view->updateView(true);
    EXPECT_EQ(view->headerView()->frame(), header);
  }
}

TEST_F(VVNativeAdTemplateViewTest, FixedHeightTemplatesPinTheirBands) {
  // Types 1 and 2 give the whole height to the details. Type 3 pins only the header, so 300 / 3 =
  // 100 goes to the details and 200 to the cover.
  struct Case {
    std::int32_t type;
    double height;
    float header, cover, details;
    bool bodyText;
    bool mediaAd;
  } cases[] = {
      {1, 100, 0, 0, 100, false, false},
      {2, 120, 0, 0, 120, true, false},
      {3, 300, 0, 200, 100, false, true},
      {4, 400, 100, 200, 100, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto view =
        std::static_pointer_cast<VVNativeAdTemplateView>(shown(c.type, Rect(0, 0, 320, c.height)));
    EXPECT_EQ(view->fixedHeight(), c.height);
    EXPECT_EQ(view->templateType(), c.type);
    EXPECT_FLOAT_EQ(view->headerSize(), c.header);
    EXPECT_FLOAT_EQ(view->coverImageSize(), c.cover);
    EXPECT_FLOAT_EQ(view->detailsSize(), c.details);
    EXPECT_EQ(view->isBodyTextEnabled(), c.bodyText);
    // Each template has a cover view; only those that use the media view hand it the ad.
    EXPECT_EQ(view->coverImageView()->nativeAd() != nullptr, c.mediaAd);
  }
}

TEST_F(VVNativeAdTemplateViewTest, TheTitleAndTheLinesUnderItNeverOverlap) {
  // "Ringtones of the week" takes two lines in every details band; the compact row of an older
  // device and the wide one with the icon give the body different widths.
  for (const char* machine : {"iPhone6,1", "iPhone7,2"}) {
    platform::DeviceFacts::shared().setMachine(machine);
    VVDevice::resetCache();
    for (std::int32_t type = 1; type <= 4; ++type) {
      for (double width : {320.0, 414.0}) {
        SCOPED_TRACE(testing::Message() << machine << " type " << type << " width " << width);
        const double height[] = {100, 120, 300, 400};
        auto view = std::static_pointer_cast<VVNativeAdTemplateView>(
            shown(type, Rect(0, 0, width, height[type - 1])));
        auto details = view->detailsView();
        auto title = view->titleLabel();
        auto social = view->socialContextLabel();
        ASSERT_TRUE(title && social);
        // The labels sit in nested views, so their rectangles are converted to the details band's
        // coordinates before they are compared.
        const Rect t = title->convertRectTo(title->bounds(), details.get());
        const Rect s = social->convertRectTo(social->bounds(), details.get());
        EXPECT_EQ(title->numberOfLines(), 2);
        // The text's wanted height must fit the height it was given, or the second line would be
        // cut.
        EXPECT_LE(title->sizeThatFits(title->bounds().size).height, t.height());
        EXPECT_LE(t.maxY(), s.y());
        EXPECT_LE(s.maxY(), details->bounds().height());
        auto text = details->bodyLabel();
        // Only type 2 turns the body text on; it must then lie below the social context and end
        // within the band.
        if (view->isBodyTextEnabled()) {
          EXPECT_LE(s.maxY(), text->frame().y());
          EXPECT_LE(text->frame().maxY(), details->bounds().height());
        }
      }
    }
  }
}

TEST_F(VVNativeAdTemplateViewTest, EachTemplateTypeHasItsOwnFreshDefaults) {
  // Types without a template have no defaults; the factory then answers no view for them either.
  for (std::int32_t type : {0, 5, VVNativeAdView::kNoTemplateType}) {
    EXPECT_FALSE(VVNativeAdViewAttributes::defaultAttributesForType(type)) << type;
  }
  for (std::int32_t type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    auto a = VVNativeAdViewAttributes::defaultAttributesForType(type);
    ASSERT_TRUE(a);
    // Each call must give a new object, so that changing one view's look leaves the others alone.
    EXPECT_NE(a, VVNativeAdViewAttributes::defaultAttributesForType(type));
    // With shouldClip on, a template's content is at least as high as its fixed height.
    EXPECT_EQ(a->shouldClip(), true);
    EXPECT_EQ(a->backgroundColor(), Color::whiteColor());
    EXPECT_EQ(a->titleColor(), Color::blackColor());
    EXPECT_EQ(a->titleFont(), Font::boldSystemFont(Font::systemFontSize()));
    EXPECT_EQ(a->descriptionColor(), Color::grayColor());
    EXPECT_EQ(a->descriptionFont(), Font::systemFont(Font::smallSystemFontSize()));
    EXPECT_EQ(a->buttonColor(), Color::rgba(0.478, 0.745, 0.075, 1.0));
    EXPECT_EQ(a->buttonTitleColor(), Color::whiteColor());
    EXPECT_EQ(a->buttonTitleFont(), Font::boldSystemFont(Font::smallSystemFontSize()));
    // Values left empty tell the view to keep what it has; an empty radius means square corners
    // instead.
    EXPECT_FALSE(a->buttonBorderColor());
    EXPECT_TRUE(a->isAutoplayEnabled());
    EXPECT_EQ(a->buttonBorderRadius(), 2.5);
    EXPECT_EQ(a->iconBorderRadius(), 7.5);
    EXPECT_FALSE(a->borderRadius());
    EXPECT_EQ(a->starRatingPrimaryColor(), Color::rgba(0.388, 0.529, 0.925, 1.0));
    EXPECT_EQ(a->ratingEnabled(), false);
    EXPECT_FALSE(a->socialContextEnabled());
    EXPECT_FALSE(a->skipRegistration());
  }
}

TEST_F(VVNativeAdTemplateViewTest, TheFourTemplatesLookAsTheirPictures) {
  struct Case {
    std::int32_t type;
    double height;
    const char* name;
  } cases[] = {
      {1, 100, "native-template-100"},
      {2, 120, "native-template-120"},
      {3, 300, "native-template-300"},
      {4, 400, "native-template-400"},
  };
  for (const auto& c : cases) {
    auto view = shown(c.type, Rect(0, 0, 320, c.height));
    // Without this wait the comparison could run before the icon or cover has arrived.
    ASSERT_TRUE(picturesArrive(*view));
    clock_.advance(1);  // the fade-in
    adtest::expectLooksLikePicture(
        *view, std::filesystem::path(__FILE__).parent_path() / "testdata", c.name);
  }
}

}  // namespace
