#include "platform/graphics/Context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace platform::graphics {
namespace {

int countInk(const Bitmap& b, const Rect& area) {
  int n = 0;
  for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y) {
    for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x) {
      if (b.pixel(x, y).a > 100) ++n;
    }
  }
  return n;
}

TEST(ContextTest, FillsStrokesAndClipsAtTheContextScale) {
  Context ctx(Size{10, 5}, 2);
  EXPECT_EQ(ctx.pixelWidth(), 20);
  EXPECT_EQ(ctx.pixelHeight(), 10);
  ctx.setFillColor(Color::rgba(1, 0, 0, 0.5));
  ctx.fillRect(Rect(0, 0, 5, 5));
  ctx.saveState();
  ctx.clipToRect(Rect(5, 0, 2, 5));
  ctx.setFillColor(Color::blueColor());
  ctx.fillRect(Rect(0, 0, 10, 5));
  ctx.restoreState();
  ctx.setStrokeColor(Color::greenColor());
  ctx.setLineWidth(1);
  ctx.strokeLine({9.5, 0}, {9.5, 5});
  Bitmap img = ctx.image();
  Pixel red = img.pixel(3, 3);
  EXPECT_NEAR(red.r, 255, 1);
  EXPECT_NEAR(red.a, 128, 1);
  EXPECT_EQ(img.pixel(11, 5), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(img.pixel(15, 5), (Pixel{}));  // outside the clip
  EXPECT_EQ(img.pixel(19, 5), (Pixel{0, 255, 0, 255}));
}

TEST(ContextTest, NonsenseSizesGiveAnEmptyCanvas) {
  for (Size size : {Size{-5, 10}, Size{std::nan(""), 3}, Size{1e12, 1}}) {
    Context ctx(size, 2);
    ctx.fillRect(Rect(0, 0, 5, 5));
    EXPECT_LE(ctx.pixelWidth(), 32767);
    EXPECT_TRUE(ctx.image().empty() || ctx.pixelWidth() == 32767);
  }
}

TEST(ContextTest, PathsArcsAndEvenOddFill) {
  Path ring = Path::ellipse(Rect(0, 0, 20, 20));
  ring.addEllipse(Rect(5, 5, 10, 10));
  EXPECT_TRUE(ring.contains({2.5, 10}));
  EXPECT_TRUE(ring.contains({10, 10}));
  EXPECT_FALSE(ring.contains({10, 10}, true));
  Rect bounds = ring.bounds();
  EXPECT_NEAR(bounds.width(), 20, 0.01);

  Path arc;
  arc.addArc({10, 10}, 10, -std::numbers::pi / 2, 0, true);  // top to right, clockwise
  Rect arcBounds = arc.bounds();
  EXPECT_NEAR(arcBounds.minX(), 10, 0.01);
  EXPECT_NEAR(arcBounds.maxY(), 10, 0.01);

  Context ctx(Size{20, 20});
  ctx.setFillColor(Color::blackColor());
  ctx.fillPath(ring, true);
  Bitmap img = ctx.image();
  EXPECT_EQ(img.pixel(10, 10).a, 0);
  EXPECT_EQ(img.pixel(2, 10).a, 255);
}

TEST(ContextTest, GradientsImagesAndSourceAtop) {
  Context ctx(Size{100, 10});
  ctx.drawLinearGradient({Color::blackColor(), Color::whiteColor()}, {}, {0, 0}, {100, 0});
  Bitmap g = ctx.image();
  EXPECT_LT(g.pixel(0, 5).r, 5);
  EXPECT_GT(g.pixel(99, 5).r, 250);
  EXPECT_NEAR(g.pixel(50, 5).r, 128, 4);

  // Source-atop paints only where something is already drawn.
  Bitmap half(4, 1);
  half.setPixel(0, 0, {255, 0, 0, 255});
  half.setPixel(1, 0, {255, 0, 0, 255});
  Context atop(Size{8, 2});
  atop.drawImage(half, Rect(0, 0, 8, 2));
  atop.setBlendMode(BlendMode::SourceAtop);
  atop.setFillColor(Color::grayColor());
  atop.fillRect(Rect(0, 0, 8, 2));
  Bitmap out = atop.image();
  EXPECT_EQ(out.pixel(1, 1), (Pixel{128, 128, 128, 255}));
  EXPECT_EQ(out.pixel(7, 1).a, 0);
  EXPECT_EQ(static_cast<int>(BlendMode::SourceAtop), 20);
}

TEST(ContextTest, TextIsMeasuredWrappedAndDrawn) {
  TextStyle style;
  style.font = Font::named("HelveticaNeue-Medium", 17);
  style.numberOfLines = 0;
  style.lineBreakMode = LineBreakMode::WordWrap;
  Size shortText = measureText("Hi", style);
  Size longText = measureText("Hello there, ringtones", style);
  EXPECT_GT(shortText.width, 5);
  EXPECT_GT(longText.width, shortText.width * 3);
  EXPECT_NEAR(shortText.height, longText.height, 0.5);
  EXPECT_GT(shortText.height, 15);
  EXPECT_LT(shortText.height, 30);

  Size wrapped = measureText("Hello there, ringtones", style, 60);
  EXPECT_LE(wrapped.width, 60);
  EXPECT_GT(wrapped.height, longText.height * 2);
  style.numberOfLines = 2;
  Size twoLines = measureText("Hello there, ringtones", style, 60);
  EXPECT_NEAR(twoLines.height, longText.height * 2, 3);
  EXPECT_EQ(measureText("", style).width, 0);

  Context ctx(Size{120, 30}, 2);
  style.color = Color::blackColor();
  style.numberOfLines = 1;
  ctx.drawText("Ring", Rect(0, 0, 120, 30), style);
  Bitmap img = ctx.image();
  EXPECT_GT(countInk(img, Rect(0, 0, 100, 60)), 50);
  EXPECT_EQ(countInk(img, Rect(140, 0, 100, 60)), 0);  // right of the word stays empty
}

}  // namespace
}  // namespace platform::graphics
