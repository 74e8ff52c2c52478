/*
 * Tests the text, cover, colour-test and picture-colour helpers. Small bitmaps painted in the
 * tests make the expected colours countable by hand. File output goes to a temporary home, and the
 * asynchronous colour search is awaited by running the main loop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/widgets/ImageUtil.h"
#include "app/widgets/TextUtil.h"
#include "app/widgets/UIImageColors.h"
#include "app/widgets/ZVColorTests.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Renderer.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"

using platform::graphics::Bitmap;
using platform::graphics::Color;
using platform::graphics::Pixel;
using platform::ui::Image;
using platform::ui::Rect;
using namespace zv_color;

namespace {

// The whole string has to match, so a leading space, a trailing space and a trailing newline are
// each refused. The literal with the invalid byte is split in two because a hex escape takes in
// all hex digits that follow, and the "e" of "er" would join it.
TEST(TextUtilTest, EmailExpression) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", false},
      {"user@example.com", true},
      {"USER@EXAMPLE.COM", true},
      {"First.Last+tag@sub.example.co.uk", true},
      {"o'hara!#$%&*/=?^_`{|}~-@example.org", true},
      {"\"john..doe\"@example.com", true},
      {"\"john doe\"@example.com", false},  // a space only escaped
      {"\"john\\ doe\"@example.com", true},
      {"\"quoted\\\"escape\"@example.com", true},
      {"user@[192.168.0.1]", true},
      {"user@[255.255.255.255]", true},
      {"user@[256.1.1.1]", false},
      {"user@[1.2.3.tag:abc]", true},
      {"user@localhost", false},  // the domain needs a dot
      {"user@-example.com", false},
      {"user@example-.com", false},
      {"user@exa-mple.com", true},
      {"user.@example.com", false},
      {".user@example.com", false},
      {"us..er@example.com", false},
      {"user@@example.com", false},
      {"user example@example.com", false},
      {"user@example.com ", false},
      {" user@example.com", false},
      {"user@example.com\n", false},
      {"user@exam_ple.com", false},
      {"usér@example.com", false},
      {"plainaddress", false},
      {"@example.com", false},
      {"user@", false},
      {std::string("us\xff"
                   "er@example.com"),
       false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(TextUtil::isEmailAdressValid(c.text), c.valid) << c.text;
}

// Long runs and thousands of repeated "a." groups that fail near the end are the inputs on which a
// backtracking matcher can take extremely long. The last address is refused because its local part
// ends in a dot.
TEST(TextUtilTest, ALongAddressIsAnsweredQuickly) {
  std::string local(5000, 'a');
  EXPECT_TRUE(TextUtil::isEmailAdressValid(local + "@example.com"));
  EXPECT_FALSE(TextUtil::isEmailAdressValid(local + "@example"));
  std::string dots;
  for (int i = 0; i < 2000; ++i) dots += "a.";
  EXPECT_FALSE(TextUtil::isEmailAdressValid(dots + "@example.com"));
}

TEST(ImageUtilTest, CoversRepeatByRowAndNegativeRowsHaveNone) {
  const auto& list = ImageUtil::imagesForList();
  const auto& plates = ImageUtil::imagesForPlate();
  ASSERT_EQ(list.size(), 26u);
  ASSERT_EQ(plates.size(), 16u);
  // ASSERT, because two of these pointers are dereferenced further down.
  for (const auto& image : list) ASSERT_TRUE(image);
  // 27 modulo 26 is 1; in the same way row 16 of the 16 plates comes back to plate 0.
  EXPECT_EQ(ImageUtil::coverListImageForRow(27), list[1]);
  EXPECT_EQ(ImageUtil::coverListImageForRow(0), list[0]);
  EXPECT_EQ(ImageUtil::coverListImageForRow(-1), nullptr);
  EXPECT_EQ(ImageUtil::coverPlateImageForRow(16), plates[0]);
  EXPECT_EQ(ImageUtil::plateImageNames()[0], "Cover_Plate_01");
  EXPECT_EQ(ImageUtil::plateImageNames()[15], "Cover_Plate_16");
  EXPECT_EQ(ImageUtil::listImageNames()[25], "Cover-list26");
  EXPECT_NE(list[0]->bitmap(), list[1]->bitmap());
  // Comparing addresses shows that both calls return the same vector, not an equal copy.
  EXPECT_EQ(&ImageUtil::imagesForList(), &list);  // made once
}

TEST(ImageUtilTest, WritesTheImageAsJpeg) {
  zvtest::TempHome home;
  auto image = Image::withBitmap(Bitmap(8, 6, Pixel{200, 30, 60, 255}));
  auto path = std::filesystem::path(home.path()) / "artwork.png";
  ASSERT_TRUE(ImageUtil::writeToFile(*image, path.string()));
  std::ifstream in(path, std::ios::binary);
  // The empty braces make a default iterator, which marks the end of the stream.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);  // JPEG whatever the name says
  EXPECT_EQ(bytes[1], 0xD8);
  // The parent path runs through artwork.png, which is a file and not a folder, so the write has
  // to fail.
  EXPECT_FALSE(ImageUtil::writeToFile(*image, (path / "no-such-folder" / "x.jpg").string()));
}

TEST(ColorTestsTest, BoundsOfTheTests) {
  // 0.91 itself does not yet count as white.
  EXPECT_FALSE(isBlackOrWhite(Color::withWhite(0.91)));
  EXPECT_TRUE(isBlackOrWhite(Color::withWhite(0.95)));
  EXPECT_TRUE(isBlackOrWhite(Color::withWhite(0.05)));
  // One low channel is enough to stop a bright colour from counting as white.
  EXPECT_FALSE(isBlackOrWhite(Color::rgba(0.95, 0.95, 0.5)));

  // The channels differ by exactly 0.25 each, which is not enough: the difference must be larger.
  EXPECT_FALSE(isDistinctWithCompareColor(Color::rgba(0.5, 0.25, 0), Color::rgba(0.25, 0.5, 0.25)));
  // Two greys count as alike even though they lie 0.5 apart in each channel.
  EXPECT_FALSE(isDistinctWithCompareColor(Color::withWhite(0.2), Color::withWhite(0.7)));
  EXPECT_TRUE(isDistinctWithCompareColor(Color::redColor(), Color::blueColor()));

  // Black against white gives the largest ratio: (1 + 0.05) / (0 + 0.05) = 21.
  EXPECT_DOUBLE_EQ(contrastRatio(Color::blackColor(), Color::whiteColor()), 21);
  // Swapping the two colours must not change the answer.
  EXPECT_EQ(isContrastingColorWithCompareColor(Color::redColor(), Color::greenColor()),
            isContrastingColorWithCompareColor(Color::greenColor(), Color::redColor()));
  EXPECT_FALSE(isContrastingColorWithCompareColor(Color::withWhite(0.5), Color::withWhite(0.55)));

  // Pure blue and pure green have the same channel average, so the different answers show that the
  // channels are weighted.
  EXPECT_TRUE(isDarkColor(Color::blueColor()));
  EXPECT_FALSE(isDarkColor(Color::greenColor()));

  Color grey = Color::withWhite(0.6);
  // Grey has saturation 0, so it is raised to the minimum while its brightness stays. Red is
  // already above the minimum and comes back unchanged.
  Color raised = colorWithMinimumSaturation(grey, 0.15);
  EXPECT_NEAR(raised.hsb().saturation, 0.15, 1e-9);
  EXPECT_NEAR(raised.hsb().brightness, 0.6, 1e-9);
  EXPECT_EQ(colorWithMinimumSaturation(Color::redColor(), 0.15), Color::redColor());
}

Bitmap filled(int w, int h, Pixel p) { return Bitmap(w, h, p); }

TEST(UIImageColorsTest, OneColourPictureGivesItAsBackgroundAndPlainTextColours) {
  struct Case {
    Pixel fill;
    Color text;
  } cases[] = {
      {{20, 40, 120, 255}, Color::whiteColor()},    // dark blue: nothing else, so white
      {{250, 240, 120, 255}, Color::blackColor()},  // light yellow: black
  };
  for (const auto& c : cases) {
    auto colors = UIImageColors::colorsOfBitmap(filled(40, 40, c.fill));
    EXPECT_EQ(colors.backgroundColor, c.fill.color());
    EXPECT_EQ(colors.primaryColor, c.text);
    EXPECT_EQ(colors.secondaryColor, c.text);
    EXPECT_EQ(colors.detailColor, c.text);
  }
}

TEST(UIImageColorsTest, AWhiteEdgeGivesWayToAColourWithMoreThanAThirdOfItsCount) {
  // Columns 5 to 10 hold 60 % white and 40 % red rows: red becomes the background.
  Bitmap picture(20, 100, Pixel{255, 255, 255, 255});
  // 40 red rows against 60 white ones make two thirds of the white count, well above one third.
  for (int y = 60; y < 100; ++y)
    for (int x = 0; x < 20; ++x) picture.setPixel(x, y, Pixel{200, 20, 30, 255});
  EXPECT_EQ(UIImageColors::colorsOfBitmap(picture).backgroundColor, (Color::rgba255(200, 20, 30)));
  // With only 20 % red the white stays.
  for (int y = 60; y < 80; ++y)
    for (int x = 0; x < 20; ++x) picture.setPixel(x, y, Pixel{255, 255, 255, 255});
  // Now 20 red rows stand against 80 white ones, a quarter of the count and so below the third.
  EXPECT_EQ(UIImageColors::colorsOfBitmap(picture).backgroundColor, Color::whiteColor());
}

TEST(UIImageColorsTest, TextColoursContrastWithTheBackgroundAndDifferFromEachOther) {
  // A dark background with a large yellow area, a smaller cyan area and a small pink one.
  Bitmap picture(100, 100, Pixel{20, 20, 30, 255});
  auto fill = [&](int x0, int x1, Pixel p) {
    for (int y = 0; y < 100; ++y)
      for (int x = x0; x < x1; ++x) picture.setPixel(x, y, p);
  };
  // The dark colour keeps columns 0 to 19 and so the sampled left edge. It becomes the background
  // although yellow covers 40 columns to its 20.
  fill(20, 60, {250, 220, 40, 255});
  fill(60, 85, {60, 230, 230, 255});
  fill(85, 100, {250, 120, 200, 255});
  auto colors = UIImageColors::colorsOfBitmap(picture);
  EXPECT_EQ(colors.backgroundColor, (Color::rgba255(20, 20, 30)));
  // The text colours follow the size of their areas: yellow with 40 columns, cyan with 25, pink
  // with 15.
  EXPECT_EQ(colors.primaryColor, (Color::rgba255(250, 220, 40)));
  EXPECT_EQ(colors.secondaryColor, (Color::rgba255(60, 230, 230)));
  EXPECT_EQ(colors.detailColor, (Color::rgba255(250, 120, 200)));
}

TEST(UIImageColorsTest, ScalesDownAndRefusesEmptySizes) {
  auto image = Image::withBitmap(filled(500, 250, {30, 90, 200, 255}));
  auto colors = UIImageColors::getColors(*image);
  ASSERT_TRUE(colors.ok());
  EXPECT_EQ(colors.value().backgroundColor, (Color::rgba255(30, 90, 200)));
  auto resized = UIImageColors::resizeForUIImageColors(*image, {250, 125});
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->size(), (platform::ui::Size{250, 125}));

  // A width of 0 leaves nothing to draw into, so the resize fails and the caller gets an error
  // instead of colours.
  auto refused = UIImageColors::getColors(*image, {0, 40});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().localizedDescription(),
            "UIImageColors.resizeForUIImageColors failed: "
            "UIGraphicsGetImageFromCurrentImageContext returned nil");
  EXPECT_FALSE(UIImageColors::getColors(Image(Bitmap()), {}).ok());
}

TEST(UIImageColorsTest, TheAsynchronousFormAnswersOnTheMainQueue) {
  auto image = Image::withBitmap(filled(50, 50, {240, 240, 240, 255}));
  std::optional<platform::Result<UIImageColors>> answer;
  bool onMain = false;
  // The callback stores its thread and its result in locals of this test, so the test has to wait
  // for it below.
  UIImageColors::getColors(image, {25, 25}, [&](platform::Result<UIImageColors> result) {
    onMain = platform::RunLoop::isMainThread();
    answer = std::move(result);
  });
  // The answer arrives through the main queue, so this thread has to run its loop to receive it.
  // The limit turns a missing answer into a failure.
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return answer.has_value(); }, zvtest::kHangSeconds));
  EXPECT_TRUE(onMain);
  ASSERT_TRUE(answer->ok());
  EXPECT_EQ(answer->value().primaryColor, Color::blackColor());
}

}  // namespace
