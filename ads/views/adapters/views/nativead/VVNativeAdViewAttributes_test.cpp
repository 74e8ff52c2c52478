/*
 * Tests the styling record alone and then with the template classes that supply its defaults. The
 * early cases work on bare records, checking the unset state, the in-place marking and the copy.
 * The last case goes through the type lookup and ends by building a view without attributes, so it
 * also depends on the view code and the placeholder ad.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"

#include <gtest/gtest.h>

#include "ads/views/adapters/views/nativead/VVNativeAdView.h"

namespace {

using Color = platform::graphics::Color;

class VVNativeAdViewAttributesTest : public ::testing::Test {};

TEST_F(VVNativeAdViewAttributesTest, StartsUnsetWithAutoplayOff) {
  VVNativeAdViewAttributes attributes;
  EXPECT_FALSE(attributes.isAutoplayEnabled());
  EXPECT_FALSE(attributes.backgroundColor());
  EXPECT_FALSE(attributes.titleFont());
  // An optional is true when it holds a value, so a stored false would fail this check just as a
  // stored true would.
  EXPECT_FALSE(attributes.shouldClip());
  EXPECT_FALSE(attributes.borderRadius());
  EXPECT_FALSE(attributes.socialContextEnabled());
}

TEST_F(VVNativeAdViewAttributesTest, InternalFormChangesTheObjectItWasGiven) {
  auto attributes = std::make_shared<VVNativeAdViewAttributes>();
  auto internal = VVNativeAdViewAttributes::internalAttributesForAttributes(attributes);
  // Compares pointers, so returning a marked copy would fail.
  EXPECT_EQ(internal, attributes);
  EXPECT_EQ(attributes->bypassAdLoad(), true);
  EXPECT_EQ(attributes->skipRegistration(), true);
}

TEST_F(VVNativeAdViewAttributesTest, CopyTakesEveryPropertyAndIsIndependent) {
  VVNativeAdViewAttributes source;
  source.setTitleColor(Color::redColor());
  source.setTitleFont(platform::graphics::Font::boldSystemFont(14));
  source.setAutoplayEnabled(true);
  // An explicit false differs from unset: if copy() dropped it, the empty optional would not equal
  // false below.
  source.setShouldClip(false);
  source.setIconBorderRadius(7.5);
  source.setStarRatingPrimaryColor(Color::blueColor());
  source.setSocialContextEnabled(true);
  auto copy = source.copy();
  EXPECT_EQ(copy->titleColor(), Color::redColor());
  EXPECT_EQ(copy->titleFont(), platform::graphics::Font::boldSystemFont(14));
  EXPECT_TRUE(copy->isAutoplayEnabled());
  EXPECT_EQ(copy->shouldClip(), false);
  EXPECT_EQ(copy->iconBorderRadius(), 7.5);
  EXPECT_EQ(copy->starRatingPrimaryColor(), Color::blueColor());
  EXPECT_EQ(copy->socialContextEnabled(), true);
  // Changing the copy afterwards shows that the two records share no state.
  copy->setTitleColor(Color::greenColor());
  EXPECT_EQ(source.titleColor(), Color::redColor());
}

TEST_F(VVNativeAdViewAttributesTest, TheTemplatesDefaultsAreThereFromTheStartAndClip) {
  // Asked before any view or factory has been made.
  for (std::int32_t type : {0, 5, VVNativeAdView::kNoTemplateType}) {
    // 0 and 5 sit just outside the valid range of 1 to 4.
    EXPECT_EQ(VVNativeAdViewAttributes::defaultAttributesForType(type), nullptr) << type;
  }
  for (std::int32_t type = 1; type <= 4; ++type) {
    SCOPED_TRACE(type);
    auto first = VVNativeAdViewAttributes::defaultAttributesForType(type);
    ASSERT_TRUE(first);
    // The first record is still held here, so a new one cannot reuse its address and pass for the
    // same object.
    EXPECT_NE(first, VVNativeAdViewAttributes::defaultAttributesForType(type));
    EXPECT_EQ(first->titleColor(), Color::blackColor());
    EXPECT_EQ(first->shouldClip(), true);
  }
  // The clip flag from the defaults step must survive the internal marking.
  auto internal = VVNativeAdViewAttributes::internalAttributesForType(3);
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->bypassAdLoad(), true);
  EXPECT_EQ(internal->shouldClip(), true);

  // A view made with no attributes takes its type's.
  auto view = VVNativeAdView::nativeAdViewWithNativeAd(VVNativeAd::fakeNativeAd(), 3, nullptr);
  ASSERT_TRUE(view);
  view->setFrame(platform::ui::Rect(0, 0, 320, 300));
  EXPECT_EQ(view->backgroundColor(), Color::whiteColor());
}

}  // namespace
