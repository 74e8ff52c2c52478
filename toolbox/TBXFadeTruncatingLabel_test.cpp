/*
 * Renders labels to bitmaps and reads pixels back to check where text fades and how long the fade
 * is. Alpha is read from drawn labels, brightness from the static mask.
 */
#include "toolbox/TBXFadeTruncatingLabel.h"

#include <gtest/gtest.h>

#include "platform/ui/Renderer.h"

namespace {

using platform::ui::Rect;

// The most opaque pixel of a column of the label drawn at scale 1.
int columnAlpha(const platform::graphics::Bitmap& bitmap, int x) {
  // Taking the highest alpha of the column skips the gaps in and around glyphs; a blank column
  // gives 0.
  int most = 0;
  for (int y = 0; y < bitmap.height(); ++y) most = std::max<int>(most, bitmap.pixel(x, y).a);
  return most;
}

// At 120 x 24 the fade is min(48, 30) = 30 points, so the middle column lies outside both fades.
platform::graphics::Bitmap drawn(const std::string& text, int mode) {
  TBXFadeTruncatingLabel label(Rect(0, 0, 120, 24));
  label.setText(text);
  label.setTruncateMode(mode);
  return platform::ui::renderView(label, 1);
}

TEST(TBXFadeTruncatingLabelTest, OnlyTextThatDoesNotFitFades) {
  const std::string longText = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
  auto tail = drawn(longText, TBXFadeTruncatingLabel::kFadeTail);
  auto both =
      drawn(longText, TBXFadeTruncatingLabel::kFadeTail | TBXFadeTruncatingLabel::kFadeHead);
  const int last = tail.width() - 1;
  EXPECT_GT(columnAlpha(tail, 2), 200);    // the head is drawn whole
  EXPECT_LT(columnAlpha(tail, last), 40);  // the tail is gone
  EXPECT_LT(columnAlpha(both, 0), 40);     // both ends fade
  EXPECT_LT(columnAlpha(both, last), 40);
  EXPECT_GT(columnAlpha(both, tail.width() / 2), 200);

  // Text that fits is drawn as a plain label draws it.
  TBXFadeTruncatingLabel fits(Rect(0, 0, 120, 24));
  fits.setText("Hi");
  platform::ui::Label plain(Rect(0, 0, 120, 24));
  plain.setText("Hi");
  // Clip mode and a clear background repeat what the fading label's constructor sets, so a
  // difference in pixels could only come from the fade path.
  plain.setLineBreakMode(platform::graphics::LineBreakMode::Clip);
  plain.setBackgroundColor(platform::ui::Color::clearColor());
  auto a = platform::ui::renderView(fits, 1);
  auto b = platform::ui::renderView(plain, 1);
  // Equal sizes must be certain first, as std::equal reads as many bytes from the second bitmap as
  // the first one has.
  ASSERT_EQ(a.byteCount(), b.byteCount());
  EXPECT_TRUE(std::equal(a.data(), a.data() + a.byteCount(), b.data()));
}

TEST(TBXFadeTruncatingLabelTest, TheFadeIsAtMostAQuarterOfTheWidth) {
  struct Case {
    double width, height;
    int fade;
  };
  // The expected fades are min(200, 100) = 100, min(40, 100) = 40 and min(60, floor(25.25)) = 25.
  for (const Case& c : {Case{400, 100, 100}, Case{400, 20, 40}, Case{101, 30, 25}}) {
    auto mask =
        TBXFadeTruncatingLabel::getLinearGradient(Rect(0, 0, c.width, c.height), false, true);
    const int y = static_cast<int>(c.height) / 2;
    const int w = static_cast<int>(c.width);
    // Looks two pixels to either side of the fade's start: for 400 x 20 it starts at 360, so 358
    // is still white and 362 is dimmed.
    EXPECT_EQ(mask.pixel(w - c.fade - 2, y).r, 255) << c.width << "x" << c.height;
    EXPECT_LT(mask.pixel(w - c.fade + 2, y).r, 255) << c.width << "x" << c.height;
    EXPECT_LT(mask.pixel(w - 1, y).r, 20) << c.width << "x" << c.height;
    EXPECT_EQ(mask.pixel(0, y).r, 255);
  }
}

}  // namespace
