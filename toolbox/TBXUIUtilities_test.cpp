/*
 * Checks the image, version and font helpers with small inputs whose results can be worked out by
 * hand. The image tests colour the source so that the position of a pixel in the result shows
 * where it came from. The last test compares fixed build texts, then reads the real system version
 * and a system font, for which it can only check plausible ranges.
 */
#include "toolbox/TBXUIUtilities.h"

#include <gtest/gtest.h>

namespace {

using platform::graphics::Bitmap;
using platform::graphics::Pixel;
using platform::graphics::Size;

TEST(TBXUIUtilitiesTest, ResizingStretchesFitsOrFills) {
  // Left half red, right half blue.
  Bitmap image(200, 100, Pixel{0, 0, 255, 255});
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) image.setPixel(x, y, Pixel{255, 0, 0, 255});
  struct Case {
    bool preserve, trim;
    int width, height;
  };
  // The source is twice as wide as high, so a 100 x 100 target gives 100 x 100 stretched, 100 x 50
  // fitted and 100 x 100 filled.
  for (const Case& c :
       {Case{false, false, 100, 100}, Case{true, false, 100, 50}, Case{true, true, 100, 100}}) {
    SCOPED_TRACE(std::to_string(c.preserve) + std::to_string(c.trim));
    auto resized = TBXImageByResizingToSize(image, Size{100, 100}, c.preserve, c.trim);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width(), c.width);
    EXPECT_EQ(resized->height(), c.height);
    EXPECT_TRUE(resized->isOpaque());
  }
  // Filled and cropped: drawn 200 wide at x = -50, so the middle column is where red meets blue.
  auto filled = TBXImageByResizingToSize(image, Size{100, 100}, true, true);
  // Column 10 shows source column 10 + 50 = 60, in the red half; column 90 shows 140, in the blue
  // half.
  EXPECT_EQ(filled->pixel(10, 50).r, 255);
  EXPECT_EQ(filled->pixel(90, 50).b, 255);
  // A side under 1 is refused, and so is an empty bitmap.
  EXPECT_FALSE(TBXImageByResizingToSize(image, Size{0.5, 100}, false, false));
  EXPECT_FALSE(TBXImageByResizingToSize(Bitmap(), Size{10, 10}, false, false));
}

TEST(TBXUIUtilitiesTest, RotatingTurnsTheBitmapUpright) {
  // A 3 x 2 picture whose six pixels all differ, so every turn and mirror gives its own result.
  // Each pixel is named by its column and row in the picture ("21": column 2, row 1).
  Bitmap picture(3, 2);
  // The red value holds the position plus 1: column 2, row 1 gives 22. The loop that reads the
  // rows back subtracts the 1 and prints the digits "21".
  auto named = [](int x, int y) {
    return Pixel{static_cast<std::uint8_t>(10 * x + y + 1), 0, 0, 255};
  };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) picture.setPixel(x, y, named(x, y));
  struct Case {
    int orientation;
    int width, height;
    std::vector<const char*> rows;
  };
  // Each entry lists the expected rows from top to bottom. Quarter turns give three rows of two
  // pixels.
  const Case cases[] = {
      {kTBXImageOrientationUp, 3, 2, {"00 10 20", "01 11 21"}},
      {kTBXImageOrientationDown, 3, 2, {"21 11 01", "20 10 00"}},
      {kTBXImageOrientationUpMirrored, 3, 2, {"20 10 00", "21 11 01"}},
      {kTBXImageOrientationDownMirrored, 3, 2, {"01 11 21", "00 10 20"}},
      {kTBXImageOrientationLeft, 2, 3, {"20 21", "10 11", "00 01"}},
      {kTBXImageOrientationRight, 2, 3, {"01 00", "11 10", "21 20"}},
      {kTBXImageOrientationLeftMirrored, 2, 3, {"21 20", "11 10", "01 00"}},
      {kTBXImageOrientationRightMirrored, 2, 3, {"00 01", "10 11", "20 21"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto upright = TBXImageByRotating(picture, c.orientation);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->width(), c.width);
    ASSERT_EQ(upright->height(), c.height);
    for (int y = 0; y < c.height; ++y) {
      std::string row;
      for (int x = 0; x < c.width; ++x) {
        int value = upright->pixel(x, y).r - 1;
        row += (x ? " " : "") + std::to_string(value / 10) + std::to_string(value % 10);
      }
      EXPECT_EQ(row, c.rows[y]) << "row " << y;
    }
  }
  // In debug builds the call must die with this message; otherwise the inner expectation runs and
  // wants nullopt.
  EXPECT_DEBUG_DEATH(EXPECT_FALSE(TBXImageByRotating(picture, 8)), "Invalid orientation 8");
}

TEST(TBXUIUtilitiesTest, BuildsCompareByNumberRunsIgnoringCase) {
  struct Case {
    const char *a, *b;
    int order;
  };
  // Covers runs of different length, letter case, a text that is the start of the other, and
  // leading zeros.
  for (const Case& c : {Case{"9A1", "10A1", -1}, Case{"13b5", "13B5", 0}, Case{"13B10", "13B9", 1},
                        Case{"13B", "13B1", -1}, Case{"007", "7", 0}}) {
    EXPECT_EQ(TBXSystemVersion::compareBuilds(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
  // Starting at -1 makes an output that was never written fail the checks below.
  int major = -1, minor = -1, bugFix = -1;
  TBXSystemVersion::getMajor(&major, &minor, &bugFix);
  EXPECT_GT(major, 0);
  EXPECT_GE(minor, 0);
  EXPECT_GE(bugFix, 0);
  EXPECT_GT(TBXLineHeight(platform::graphics::Font::systemFont(17)), 10);
}

}  // namespace
