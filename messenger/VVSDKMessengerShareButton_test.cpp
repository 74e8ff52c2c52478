/*
 * Checks the share buttons and the install prompt by what a user would see. Most button tests
 * render at scale 2 and compare single pixels, chosen well inside a shape so that smoothed edges
 * do not matter; a position in points is therefore doubled to find its pixel. The glyph is probed
 * at one point in the bubble and one in the bolt, and the same two points serve for the bare
 * glyph, the rectangular button and the stretched glyph of the circle. The prompt test taps real
 * alerts and reads the URLs the application opened.
 */
#include "messenger/VVSDKMessengerShareButton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "messenger/MessengerTestFixture.h"
#include "messenger/VVSDKMessengerInstallMessengerAlertPresenter.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"

namespace {

using messengertest::MessengerTest;
using platform::graphics::Bitmap;
using platform::graphics::Pixel;
using platform::ui::AlertView;
using platform::ui::Button;
using platform::ui::Color;

// The button blue in bytes: 132/255 for green comes back as exactly 132.
const Pixel kBlue{0, 132, 255, 255};
const Pixel kWhite{255, 255, 255, 255};
const Pixel kClear{0, 0, 0, 0};

class ShareButtonTest : public MessengerTest {
 protected:
  // The scale must be set before a test body makes an image, because images are drawn at the
  // screen's scale at that moment.
  ShareButtonTest() { platform::ui::Screen::main().setScale(2); }

  // The button as the screen shows it at scale 2, through a PNG round trip. With
  // ZORVIK_MESSENGER_PNG_DIR set the PNG is also written there to be looked at.
  static Bitmap render(Button& button, const std::string& name) {
    // Layout also settles the image and title frames, which tests read after calling this.
    button.layoutIfNeeded();
    auto png = platform::ui::renderToPNG(button, 2);
    EXPECT_TRUE(png);
    // The caller's ASSERT on the bitmap's size then ends the test before a pixel is read.
    if (!png) return {};
    if (const char* dir = std::getenv("ZORVIK_MESSENGER_PNG_DIR")) {
      std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png->bytes()),
                 static_cast<std::streamsize>(png->size()));
    }
    return *platform::graphics::ImageCodec::decodePNG(*png);
  }
  // A point of the glyph image (in its 23 x 45 points) as a pixel of the rendered button.
  static Pixel glyphPixel(const Bitmap& bitmap, Button& button, double x, double y) {
    // The glyph's place depends on the button's layout, so its frame's origin is added before
    // doubling. The cast drops the fraction: a sum of 8.6 gives pixel 17.
    auto frame = button.imageView()->frame();
    return bitmap.pixel(static_cast<int>((frame.origin.x + x) * 2),
                        static_cast<int>((frame.origin.y + y) * 2));
  }
};

// Points inside the glyph's bubble and inside the bolt cut out of it.
constexpr double kBubbleX = 4.0, kBubbleY = 22.0;
// Close to (8.5, 22.6), the midpoint between the bolt's two notches at (7.2, 22.7) and (9.8,
// 22.5).
constexpr double kBoltX = 8.6, kBoltY = 22.6;

TEST_F(ShareButtonTest, GlyphIsABubbleWithATransparentBolt) {
  auto glyph = VVSDKMessengerGlyphPath(Color::whiteColor());
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph->scale(), 2);
  EXPECT_EQ(glyph->bitmap().width(), 46);
  EXPECT_EQ(glyph->bitmap().height(), 90);
  EXPECT_EQ(glyph->bitmap().pixel(kBubbleX * 2, kBubbleY * 2), kWhite);
  // Only alpha is checked, as a fully transparent pixel shows no colour.
  EXPECT_EQ(glyph->bitmap().pixel(kBoltX * 2, kBoltY * 2).a, 0);
  EXPECT_EQ(glyph->bitmap().pixel(20 * 2, 5 * 2).a, 0);  // outside the bubble
}

TEST_F(ShareButtonTest, RectangularButtonsRenderInTheMessengerColours) {
  struct Case {
    unsigned style;
    Pixel background, glyph;
    bool border;
  };
  for (const auto& c : {Case{VVSDKMessengerShareButtonStyleBlue, kBlue, kWhite, false},
                        Case{VVSDKMessengerShareButtonStyleWhite, kWhite, kBlue, false},
                        Case{VVSDKMessengerShareButtonStyleWhiteBordered, kWhite, kBlue, true}}) {
    SCOPED_TRACE(c.style);
    auto button = VVSDKMessengerShareButton::rectangularButtonWithStyle(c.style);
    EXPECT_EQ(button->currentTitle(), "Send");
    Bitmap bitmap = render(*button, "rectangular-" + std::to_string(c.style));
    // 365 x 45 points at scale 2.
    ASSERT_EQ(bitmap.width(), 730);
    ASSERT_EQ(bitmap.height(), 90);
    EXPECT_EQ(bitmap.pixel(0, 0), kClear);  // the rounded corner
    EXPECT_EQ(bitmap.pixel(40, 45), c.background);
    // Halfway down the left edge, clear of the rounded corners. A border of 1 point covers two
    // pixels, so column 0 lies within it.
    EXPECT_EQ(bitmap.pixel(0, 45), c.border ? kBlue : c.background);
    EXPECT_EQ(glyphPixel(bitmap, *button, kBubbleX, kBubbleY), c.glyph);
    EXPECT_EQ(glyphPixel(bitmap, *button, kBoltX, kBoltY), c.background);  // through the hole
    // The title is drawn in the glyph colour right of the glyph.
    auto title = button->titleLabel()->frame();
    // Allows the title to start up to one point inside the image's right edge.
    EXPECT_GT(title.origin.x, button->imageView()->frame().maxX() - 1);
    int titlePixels = 0;
    for (int x = title.origin.x * 2; x < title.maxX() * 2; ++x) {
      for (int y = title.origin.y * 2; y < title.maxY() * 2; ++y) {
        // Just the pixels of exactly the glyph colour count, so the smoothed edges of the letters
        // are left out. The bound is low so that it proves text was drawn without fixing its
        // shape.
        titlePixels += bitmap.pixel(x, y) == c.glyph;
      }
    }
    EXPECT_GT(titlePixels, 50);
  }
}

TEST_F(ShareButtonTest, AnUnknownStyleGivesAPlainTitledButton) {
  // 3 is the first value past the enum. Size, corners, font and title are set before the style is
  // looked at, so they remain, while colours and image stay unset.
  auto button = VVSDKMessengerShareButton::rectangularButtonWithStyle(3);
  EXPECT_EQ(button->frame(), platform::ui::Rect(0, 0, 365, 45));
  EXPECT_EQ(button->layer().cornerRadius(), 5);
  EXPECT_EQ(button->titleLabel()->font(), platform::ui::Font::named("HelveticaNeue", 16));
  EXPECT_EQ(button->currentTitle(), "Send");
  EXPECT_EQ(button->currentImage(), nullptr);
  EXPECT_EQ(button->backgroundColor(), std::nullopt);
  EXPECT_EQ(button->titleColorForState(platform::ui::kControlStateNormal), std::nullopt);
  EXPECT_EQ(VVSDKMessengerShareButton::circularButtonWithStyle(3)->backgroundImageForState(
                platform::ui::kControlStateNormal),
            nullptr);
}

TEST_F(ShareButtonTest, CircularButtonsScaleTheirSeventyFivePointDrawing) {
  auto button =
      VVSDKMessengerShareButton::circularButtonWithStyle(VVSDKMessengerShareButtonStyleBlue, 40);
  EXPECT_EQ(button->frame(), platform::ui::Rect(0, 0, 40, 40));
  auto image = button->backgroundImageForState(platform::ui::kControlStateNormal);
  ASSERT_TRUE(image);
  // The image keeps its own size; fitting it to 40 points is left to the drawing of the button.
  EXPECT_EQ(image->size(), (platform::ui::Size{75, 75}));
  Bitmap bitmap = render(*button, "circular-0-40");
  ASSERT_EQ(bitmap.width(), 80);
  EXPECT_EQ(bitmap.pixel(1, 1).a, 0);     // outside the circle
  // Row 6 is 3 points down, about 5.6 points in the drawing: below the circle's top at 1 and above
  // the glyph box at 12.5.
  EXPECT_EQ(bitmap.pixel(40, 6), kBlue);  // the circle above the glyph

  // In the 75-point drawing the glyph box spans 50 points from 12.5: the bubble's left part is
  // glyph-coloured, the bolt shows the fill.
  auto drawing = VVSDKMessengerCircularButtonImage(Color::whiteColor(), VVSDKMessengerBlueColor(),
                                                   VVSDKMessengerBlueColor());
  const Bitmap& picture = drawing->bitmap();
  ASSERT_EQ(picture.width(), 150);
  // Repeats the stretch used by the drawing code. For the bubble point the fractions are about
  // 0.235 and 0.444, which lead to pixel (48, 69).
  auto at = [&](double fx, double fy) {  // fractions of the glyph's own outline box
    return picture.pixel(static_cast<int>((12.5 + 50 * fx) * 2),
                         static_cast<int>((12.5 + 50 * fy) * 2));
  };
  EXPECT_EQ(at(kBubbleX / 17, (kBubbleY - 14.4) / 17.1), kBlue);
  EXPECT_EQ(at(kBoltX / 17, (kBoltY - 14.4) / 17.1), kWhite);
  EXPECT_EQ(picture.pixel(75, 1), kBlue);  // the border at the top of the circle

  // At the default width nothing is scaled. The border runs from 0.5 to 1.5 points, so row 2 is
  // still blue, and row 10 is the white fill between it and the glyph box, which starts at row 25.
  auto bordered = VVSDKMessengerShareButton::circularButtonWithStyle(
      VVSDKMessengerShareButtonStyleWhiteBordered);
  Bitmap square = render(*bordered, "circular-2-75");
  ASSERT_EQ(square.width(), 150);
  EXPECT_EQ(square.pixel(0, 0), kWhite);  // the white background behind the circle
  EXPECT_EQ(square.pixel(75, 2), kBlue);
  EXPECT_EQ(square.pixel(75, 10), kWhite);
}

TEST_F(ShareButtonTest, InstallPromptOpensTheStorePageOnlyOnInstall) {
  auto presenter = VVSDKMessengerInstallMessengerAlertPresenter::sharedInstance();
  // Repeated calls must give the same object, since it is the delegate of both alerts below.
  EXPECT_EQ(VVSDKMessengerInstallMessengerAlertPresenter::sharedInstance(), presenter);
  presenter->presentInstallMessengerAlert();
  presenter->presentInstallMessengerAlert();
  // A snapshot taken while both are on screen, so the second can still be tapped after the first
  // has gone.
  auto alerts = AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]->title(), "Get Messenger");
  EXPECT_EQ(alerts[0]->message(),
            "You'll need to install the latest version of Messenger to send this.");
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Not Now");

  EXPECT_TRUE(alerts[0]->tapButton("Not Now"));
  // Checked between the two taps, so that the URL found afterwards can only come from "Install".
  EXPECT_TRUE(openedURLs().empty());
  EXPECT_TRUE(alerts[1]->tapButton("Install"));
  EXPECT_EQ(openedURLs(), std::vector<std::string>{"itms-apps://apps.vesk.viz/app/id454638411"});
  EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(ShareButtonTest, PixelHelpersRoundToTheScreensPixels) {
  // 49.95 points are 99.9 pixels and round up to 100; 10.2 and 10.3 fall on either side of 20.5
  // pixels and so part ways.
  EXPECT_DOUBLE_EQ(VVSDKMessengerPixelAlignedValue(0.666 * 75), 50.0);
  EXPECT_DOUBLE_EQ(VVSDKMessengerPixelAlignedValue(10.2), 10.0);
  EXPECT_DOUBLE_EQ(VVSDKMessengerPixelAlignedValue(10.3), 10.5);
  // The outer centre is (10, 10); taking off half of 10 and half of 4 gives the corner (5, 8).
  EXPECT_EQ(VVSDKMessengerRectCenteredInRect(10, 4, platform::ui::Rect(0, 0, 20, 20)),
            platform::ui::Rect(5, 8, 10, 4));
}

}  // namespace
