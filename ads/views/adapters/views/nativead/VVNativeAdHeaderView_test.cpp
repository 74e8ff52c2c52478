/*
 * Checks the header's split of height, its default fonts and colours, and which calls replace the
 * labels.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdHeaderView.h"

#include <gtest/gtest.h>

#include "ads/views/adapters/views/nativead/NativeAdTestSupport.h"
#include "platform/graphics/Font.h"

using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Rect;

namespace {

TEST(VVNativeAdHeaderViewTest, SplitsItsHeightThreeFifthsToTwoInsideTheMargin) {
  auto ad = nativeadtest::nativeAd({.body = "New ringtones every week"});
  // An empty frame and no layout call, so nothing is built until setFrame brings a real size.
  auto header = std::make_shared<VVNativeAdHeaderView>(Rect(), ad, nullptr);
  EXPECT_FALSE(header->isLoaded());
  header->setFrame(Rect(0, 0, 320, 100));
  ASSERT_TRUE(header->isLoaded());
  // Owning the old labels here keeps their addresses from being reused, so the last comparison
  // really tells a new label from the old one.
  auto title = header->headerTitleLabel(), body = header->headerBodyLabel();
  const float m = 100.0f / 6;
  EXPECT_FLOAT_EQ(title->frame().x(), m);
  EXPECT_FLOAT_EQ(title->frame().y(), m);
  EXPECT_FLOAT_EQ(title->frame().width(), 320 - 2 * m);
  EXPECT_FLOAT_EQ(title->frame().height(), 60 - 2 * m);
  // The title starts at m and is 60 - 2m high, so it ends at 60 - m. The body fills the rest down
  // to the lower margin: 100 - (60 - m) - m = 40.
  EXPECT_FLOAT_EQ(body->frame().y(), 60 - m);
  EXPECT_FLOAT_EQ(body->frame().height(), 40);
  EXPECT_EQ(title->text(), "Zorvik Sounds");
  EXPECT_EQ(body->text(), "New ringtones every week");
  // Without attributes: bold title, regular body, both black, one line each.
  EXPECT_EQ(title->font(), Font::boldSystemFont(Font::systemFontSize()));
  EXPECT_EQ(body->font(), Font::systemFont(Font::systemFontSize()));
  EXPECT_EQ(title->textColor(), Color::blackColor());
  EXPECT_EQ(body->textColor(), Color::blackColor());
  EXPECT_EQ(body->numberOfLines(), 1);

  header->setFrame(Rect(0, 0, 320, 100));  // same frame: the labels stay
  header->setFrame(Rect());                 // empty: the labels stay
  EXPECT_EQ(header->headerTitleLabel(), title);
  header->setNativeAd(ad);  // even the same ad builds them again
  EXPECT_NE(header->headerTitleLabel(), title);
}

}  // namespace
