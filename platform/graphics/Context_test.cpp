/*
 * Draws small pictures with Context, reads them back as straight-alpha bitmaps and checks chosen
 * pixels whose expected colours follow from the geometry. Where a colour cannot be worked out by
 * hand, two drawings are compared instead: a long text against a shortened copy, and strokeColumns
 * against the same strokeLine calls. The last test lowers each size limit in turn and tries it at
 * its value and one above.
 */
#include "platform/graphics/Context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Limits.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/TextLayout.h"
#include "testing/LimitScope.h"

namespace platform::graphics {
namespace {

// Counts the pixels with alpha above 100, so faint antialiased edges are left out. The area is in
// pixels, not points, and its right and bottom edges are excluded: Rect(140, 0, 100, 60) reads
// columns 140 to 239, the last of a 240-pixel-wide picture.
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
  // At scale 2 the clip from 5 to 7 points is pixel columns 10 to 13, so the canvas-wide fill must
  // colour column 11 and leave column 15 alone.
  ctx.clipToRect(Rect(5, 0, 2, 5));
  ctx.setFillColor(Color::blueColor());
  ctx.fillRect(Rect(0, 0, 10, 5));
  // Drops the clip, which would otherwise cut away the green line at columns 18 and 19.
  ctx.restoreState();
  ctx.setStrokeColor(Color::greenColor());
  ctx.setLineWidth(1);
  ctx.strokeLine({9.5, 0}, {9.5, 5});
  Bitmap img = ctx.image();
  // Straight alpha keeps the half-opaque red near 255; a premultiplied value would be near 128.
  Pixel red = img.pixel(3, 3);
  EXPECT_NEAR(red.r, 255, 1);
  EXPECT_NEAR(red.a, 128, 1);
  EXPECT_EQ(img.pixel(11, 5), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(img.pixel(15, 5), (Pixel{}));  // outside the clip
  EXPECT_EQ(img.pixel(19, 5), (Pixel{0, 255, 0, 255}));
}

TEST(ContextTest, NonsenseSizesGiveAnEmptyCanvas) {
  // A negative side, a NaN, and a width of 2e12 pixels once scaled, far past what an int holds.
  // The checks accept either an empty picture or one held to 32767 pixels wide.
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
  // (2.5, 10) lies 7.5 from the centre, between the radii 5 and 10. (10, 10) is inside both
  // ellipses, so the winding rule counts it in, while two crossings make it a hole under the
  // even-odd rule.
  EXPECT_TRUE(ring.contains({2.5, 10}));
  EXPECT_TRUE(ring.contains({10, 10}));
  EXPECT_FALSE(ring.contains({10, 10}, true));
  Rect bounds = ring.bounds();
  EXPECT_NEAR(bounds.width(), 20, 0.01);

  Path arc;
  arc.addArc({10, 10}, 10, -std::numbers::pi / 2, 0, true);  // top to right, clockwise
  Rect arcBounds = arc.bounds();
  // The quarter arc runs from (10, 0) to (20, 10). Taken the other way round it would cover three
  // quarters of the circle and reach x 0 and y 20.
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
  // The centre of column 50 is at 50.5 of 100, which gives about 0.505 * 255 = 129.
  EXPECT_NEAR(g.pixel(50, 5).r, 128, 4);

  // Source-atop paints only where something is already drawn.
  Bitmap half(4, 1);
  // Pixels 2 and 3 stay transparent. At twice the size the red covers columns 0 to 3, and smooth
  // filtering mixes the colours around the seam at 4, so the checks read columns 1 and 7, well
  // away from it.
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

TEST(ContextTest, ShadowFallsOffsetAndBlurredUntilTheStateIsRestored) {
  Context ctx(Size{60, 60}, 1);
  ctx.saveState();
  // The square at 10 to 30 casts its shadow at 16 to 36, with a sigma of 2 points. Pixel (33, 33)
  // is thus in the shadow but clear of the square, and (37, 20) is just past the shadow's edge,
  // where only the blur reaches.
  ctx.setShadow({6, 6}, 4, Color::blackColor());
  ctx.setFillColor(Color::whiteColor());
  ctx.fillRect(Rect(10, 10, 20, 20));
  ctx.restoreState();
  // Had the shadow outlived restoreState, this square would cast one over x 46 to 56 and y 11 to
  // 21, which is why (52, 17) is read below.
  ctx.fillRect(Rect(40, 5, 10, 10));
  Bitmap picture = ctx.image();
  EXPECT_EQ(picture.pixel(20, 20), (Pixel{255, 255, 255, 255}));  // the square over its shadow
  EXPECT_EQ(picture.pixel(33, 33).r, 0);                          // shadow below and right
  EXPECT_GT(picture.pixel(33, 33).a, 128);
  EXPECT_GT(picture.pixel(37, 20).a, 0);  // blurred edge
  EXPECT_LT(picture.pixel(37, 20).a, picture.pixel(33, 20).a);
  EXPECT_EQ(picture.pixel(7, 7).a, 0);    // nothing up and left
  EXPECT_EQ(picture.pixel(52, 17).a, 0);  // restored: no shadow
}

TEST(ContextTest, TextIsMeasuredWrappedAndDrawn) {
  TextStyle style;
  style.font = Font::named("HelveticaNeue-Medium", 17);
  // Zero lines means as many as the text needs, so the width alone decides the wrapping until the
  // cap of two is set.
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
  // At scale 2 this area is points 70 to 120 of the canvas.
  EXPECT_EQ(countInk(img, Rect(140, 0, 100, 60)), 0);  // right of the word stays empty
}

// A text of any length costs no more than its box can show: only that is laid out, cut on a
// character boundary where its mode truncates it, and it is drawn as the whole text would be.
TEST(ContextTest, ALongTextLaysOutOnlyWhatItsBoxCanShow) {
  // One unit is 11 bytes: five ASCII, two for U+00E9, three for U+6F22 and a space. The multi-byte
  // characters are what a cut at an arbitrary byte could split.
  const std::string unit = "Ring \u00e9\u6f22 ";
  std::string huge;
  for (int i = 0; i < 300'000; ++i) huge += unit;  // 3.3 MB
  const std::string_view ellipsis = "\u2026";
  struct Case {
    const char* name;
    LineBreakMode mode;
    int lines;
    double height;  // the box's, for a text of as many lines as needed
  };
  const Case cases[] = {
      {"tail", LineBreakMode::TruncateTail, 1, 0},
      {"head", LineBreakMode::TruncateHead, 1, 0},
      {"middle", LineBreakMode::TruncateMiddle, 1, 0},
      {"clipped", LineBreakMode::Clip, 1, 0},
      {"three lines", LineBreakMode::TruncateTail, 3, 0},
      {"as many lines as fit", LineBreakMode::WordWrap, 0, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextStyle style;
    style.font = Font::systemFont(17);
    style.lineBreakMode = c.mode;
    style.numberOfLines = c.lines;
    const std::string shown = shownText(huge, style, 200, c.height);
    EXPECT_LT(shown.size(), 20'000u);
    // The kept parts are the text's own start and end, cut between characters.
    const auto cut = shown.find(ellipsis);
    // Without an ellipsis, cut is npos and substr(0, npos) makes head the whole shown text, while
    // tail is empty.
    const std::string_view head = std::string_view(shown).substr(0, cut);
    const std::string_view tail =
        cut == std::string::npos ? "" : std::string_view(shown).substr(cut + ellipsis.size());
    EXPECT_EQ(cut == std::string::npos,
              c.mode == LineBreakMode::Clip || c.mode == LineBreakMode::WordWrap);
    EXPECT_TRUE(huge.starts_with(head));
    EXPECT_TRUE(huge.ends_with(tail));
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so neither the first byte
    // dropped after head nor the first byte of tail may be one. With an empty tail the second
    // index is huge.size(), where std::string holds a readable null character, and the check
    // passes.
    EXPECT_NE(static_cast<unsigned char>(huge[head.size()]) & 0xC0, 0x80);
    EXPECT_NE(static_cast<unsigned char>(huge[huge.size() - tail.size()]) & 0xC0, 0x80);

    // Drawn, it shows what the text cut far past the box shows.
    const std::string shorter = c.mode == LineBreakMode::TruncateHead
                                    ? huge.substr(huge.size() - unit.size() * 2000)
                                    : huge.substr(0, unit.size() * 2000);
    auto draw = [&](const std::string& text) {
      Context ctx(Size{200, 60}, 1);
      ctx.drawText(text, Rect(0, 0, 200, 60), style);
      return ctx.image();
    };
    // The shorter text keeps 2000 whole units, 22,000 bytes, from the one end that decides the
    // picture. The middle mode shows both ends, so it gets only the ink count.
    if (c.mode != LineBreakMode::TruncateMiddle) {
      EXPECT_EQ(draw(huge), draw(shorter));
    }
    EXPECT_GT(countInk(draw(huge), Rect(0, 0, 200, 60)), 50);
  }
}

TEST(ContextTest, StrokedColumnsMatchTheSameStrokedLinesPixelForPixel) {
  // Extents of every kind: fractional ends inside one row, ends on row edges, lines reaching past
  // the canvas, skipped ones (zero, negative, NaN), and neighbours of every relative height.
  std::uint32_t seed = 99;
  // A linear congruential generator with a fixed seed, so a failure repeats on every run. The
  // unsigned product wraps modulo 2^32, and the top 24 bits over 2^24 give a value from 0 up to,
  // but not including, 1.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  struct Case {
    const char* name;
    int width, height;
    double centre;
    Color colour;
    bool background;  // blend over an earlier drawing instead of a transparent canvas
    bool scaled;      // a 2x canvas takes the stroking path
  };
  const Case cases[] = {
      {"waveform", 400, 200, 100, Color::rgba(241 / 255.0, 0, 102 / 255.0, 1), false, false},
      {"short canvas", 300, 9, 4.5, Color::rgba(0.2, 0.7, 0.33, 1), false, false},
      {"off-centre", 300, 37, 13.3, Color::whiteColor(), false, false},
      {"over a drawing", 300, 40, 20, Color::rgba(0.9, 0.1, 0.5, 1), true, false},
      {"scaled canvas", 100, 20, 10, Color::blueColor(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> extents(c.width);
    for (std::size_t i = 0; i < extents.size(); ++i) {
      // Five of every eleven extents force a special case. Case 4 gives multiples of 0.5: around
      // centre 4.5 an extent of 1.5 ends exactly on the row edges 3 and 6. The rest go up to 0.55
      // of the height, so a line centred on the canvas can just pass its edge.
      switch (i % 11) {
        case 0:
          extents[i] = 0;
          break;
        case 1:
          extents[i] = -3;
          break;
        case 2:
          extents[i] = std::nan("");
          break;
        case 3:
          extents[i] = c.height * 3.0;
          break;
        case 4:
          extents[i] = std::round(next() * c.height) * 0.5;
          break;
        default:
          extents[i] = static_cast<float>(next() * c.height * 0.55);
      }
    }
    // The table gives pixels but Context takes points: 100 by 20 pixels at scale 2 is 50 by 10
    // points. There are still 100 extents, so the columns from 51 on fall off the right side.
    const double scale = c.scaled ? 2 : 1;
    const Size size{c.width / scale, c.height / scale};
    Context direct(size, scale), stroked(size, scale);
    for (Context* context : {&direct, &stroked}) {
      // The translucent rectangle covers only the left 70 percent, so one run blends over a
      // drawing and over transparency.
      if (c.background) {
        context->setFillColor(Color::rgba(0.1, 0.4, 0.8, 0.6));
        context->fillRect(Rect(0, 0, size.width * 0.7, size.height));
      }
      context->setStrokeColor(c.colour);
      context->setLineWidth(1);
    }
    direct.strokeColumns(extents, c.centre);
    for (std::size_t x = 0; x < extents.size(); ++x) {
      // NaN compares false, so it is skipped along with zero and negative extents, as
      // strokeColumns does. At scale 1 a line on a whole x covers half of the pixel column on
      // either side, so neighbouring lines blend in a shared column.
      if (extents[x] > 0) {
        stroked.strokeLine({double(x), c.centre - extents[x]}, {double(x), c.centre + extents[x]});
      }
    }
    const Bitmap a = direct.image(), b = stroked.image();
    if (!c.background) {
      EXPECT_EQ(a, b);
      continue;
    }
    // Over earlier drawing a blend may round the other way: one step of a premultiplied value,
    // plus the rounding of the straight values the canvas answers.
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const Pixel p = a.pixel(x, y), q = b.pixel(x, y);
        ASSERT_EQ(p.a, q.a) << x << "," << y;
        // Straight values are scaled back by alpha before comparing, because at low alpha one
        // premultiplied step is a large straight one: at alpha 51 it is 5.
        for (auto [u, v] : {std::pair{p.r, q.r}, {p.g, q.g}, {p.b, q.b}}) {
          ASSERT_NEAR(u * p.a / 255.0, v * q.a / 255.0, 2.0) << x << "," << y;
        }
      }
    }
  }
}

TEST(ContextTest, LargeCanvasesStartTransparentAndDrawLikeSmallOnes) {
  // At four bytes a pixel the first size takes 8 KiB and the second 9.6 million bytes.
  for (const Size size : {Size{64, 32}, Size{3000, 800}}) {  // the second passes 4 MiB
    SCOPED_TRACE(size.width);
    Context ctx(size);
    ctx.setFillColor(Color::redColor());
    ctx.fillRect(Rect(10, 10, 20, 20));
    const Bitmap img = ctx.image();
    ASSERT_EQ(img.width(), static_cast<int>(size.width));
    EXPECT_EQ(img.pixel(15, 15), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(img.pixel(0, 0), Pixel{});
    EXPECT_EQ(img.pixel(img.width() - 1, img.height() - 1), Pixel{});
  }
}

// Each drawing limit is the one in force: set small, a size at it is taken whole and one above it
// is not.
TEST(ContextTest, DrawingSizesAreHeldToTheLimitsInForce) {
  struct Case {
    const char* name;
    zvtest::LimitField limit;
    // Whether an operation of size `n` is taken whole.
    std::function<bool(std::uint64_t n)> takes;
  };
  // With no cap on lines, the line count does not shorten the text before the character limit can.
  TextStyle anyLines;
  anyLines.numberOfLines = 0;
  const Case cases[] = {
      {"a canvas's side", [](Limits& l) -> std::uint64_t& { return l.pictures.canvasSide; },
       [](std::uint64_t n) {
         // An oversized canvas is cut down, not refused, so the width is compared with the one
         // asked for.
         return Context(Size{static_cast<double>(n), 1}).pixelWidth() == static_cast<int>(n);
       }},
      {"a bitmap scaled", [](Limits& l) -> std::uint64_t& { return l.pictures.bitmapPixels; },
       [](std::uint64_t n) { return !Bitmap(2, 2).scaled(static_cast<int>(n), 1).empty(); }},
      {"a bitmap encoded", [](Limits& l) -> std::uint64_t& { return l.pictures.bitmapPixels; },
       [](std::uint64_t n) { return ImageCodec::encodePNG(Bitmap(static_cast<int>(n), 1)).ok(); }},
      {"a text shown", [](Limits& l) -> std::uint64_t& { return l.texts.shownCharacters; },
       [&](std::uint64_t n) {
         const std::string text(n, 'a');
         return shownText(text, anyLines, 0) == text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives to the end of this pass, so it covers both calls below.
    zvtest::LimitScope limit(c.limit, 100);
    EXPECT_TRUE(c.takes(100));
    EXPECT_FALSE(c.takes(101));
  }
}

}  // namespace
}  // namespace platform::graphics
