/*
 * Checks the ringtone header alone, the image tinting helper, and the whole screen as drawn
 * pixels. The header test drives the spinner flag and the GIF mode through their combinations and
 * compares the resulting state of the views. The screen test opens a ringtone through the fixture,
 * renders it, taps a GIF, waits for a video frame and renders again, so the two pictures can be
 * compared. Colours are compared with a tolerance, and the pictures can be kept on disk for a
 * look.
 */
#include "app/screens/gifs/ZVGiffRingtoneHeaderView.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/screens/gifs/GiffScreenTestFixture.h"
#include "app/widgets/ZVCircularProgressView.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/FileIO.h"
#include "platform/ui/Renderer.h"
#include "testing/FakeClockScope.h"

namespace gifscreentest {
namespace {

using platform::ui::Color;

// Runs four combinations of the spinner flag and the GIF mode on a fresh header per case, then
// checks layout and player handling on one more header. The fake clock stands in for real waiting,
// so the fade ends without a sleep.
TEST(ZVGiffRingtoneHeaderViewTest, EachLookShowsItsParts) {
  zvtest::FakeClockScope clock;
  struct Case {
    const char* name;
    bool busy;
    bool giffMode;
    double playControlAlpha;
    bool ringHidden;
    bool spinning;
    bool controlsActive;
    bool screenButtonActive;
  };
  // The flags are not independent: the ring shows only in the "ready" row, since either the
  // spinner or the GIF mode hides it, while the screen button depends on the GIF mode alone.
  const Case cases[] = {
      {"busy", true, false, 0, true, true, false, false},
      {"ready", false, false, 1, false, false, true, false},
      {"GIF, busy", true, true, 0, true, true, false, true},
      {"GIF, ready", false, true, 1, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = std::make_shared<ZVGiffRingtoneHeaderView>();
    header->setCircularPlaybackPV(std::make_shared<ZVCircularProgressView>());
    EXPECT_FALSE(header->screenButton()->isUserInteractionEnabled());
    header->setShowSpinner(!c.busy);  // the header follows a change of the flag
    if (c.giffMode) header->setGiffPlayingMode(true);
    // Setting the opposite value first makes this call a real change in every row, including those
    // where the wanted value might equal the header's initial one.
    header->setShowSpinner(c.busy);
    clock.advance(0.2);  // the play control's fade ends
    platform::RunLoop::main().drain();
    // Alpha and hidden are separate: in the "GIF, ready" row the play control has alpha 1 and is
    // still hidden, because the GIF mode hides it and the spinner only fades it.
    EXPECT_DOUBLE_EQ(header->playerControlButton()->alpha(), c.playControlAlpha);
    EXPECT_EQ(header->playerControlButton()->isHidden(), c.giffMode);
    EXPECT_EQ(header->circularPlaybackPV()->isHidden(), c.ringHidden);
    EXPECT_EQ(header->spinner()->isAnimating(), c.spinning);
    EXPECT_EQ(header->spinner()->isHidden(), !c.spinning);
    const Color expected = c.controlsActive ? ZVGiffRingtoneHeaderView::activeControlColor()
                                            : ZVGiffRingtoneHeaderView::inactiveControlColor();
    EXPECT_EQ(header->sendToMessengerButton()->backgroundColor(), expected);
    EXPECT_EQ(header->shareButon()->backgroundTintColor(), expected);
    EXPECT_EQ(header->instructionsButton()->backgroundTintColor(), expected);
    const std::vector<platform::ui::View*> controls = {header->sendToMessengerButton().get(),
                                                       header->shareButon().get(),
                                                       header->instructionsButton().get()};
    // Colour and touch handling must change together, so a control drawn as inactive also ignores
    // taps.
    for (auto* control : controls) {
      EXPECT_EQ(control->isUserInteractionEnabled(), c.controlsActive);
    }
    EXPECT_EQ(header->screenButton()->isUserInteractionEnabled(), c.screenButtonActive);
    EXPECT_EQ(header->titleLabel()->isHidden(), c.giffMode);
    EXPECT_EQ(header->artistLabel()->isHidden(), c.giffMode);
    EXPECT_EQ(header->gradiendView()->isHidden(), c.giffMode);
  }

  // On a 320-point row the messenger button is centred, 120 wide, level with the instructions.
  auto header = std::make_shared<ZVGiffRingtoneHeaderView>();
  // 100 points on the left, 120 of button and 100 on the right make up the 320 of the row.
  auto frame = header->sendToMessengerButton()->frame();
  EXPECT_EQ(frame.origin.x, 100);
  EXPECT_EQ(frame.size.width, 120);
  EXPECT_EQ(frame.origin.y, header->instructionsButton()->frame().origin.y);
  // The first player stays on the video layer.
  auto first = platform::media::Player::playerWithPlayerItem(nullptr);
  header->setPlayer(first);
  header->setPlayer(platform::media::Player::playerWithPlayerItem(nullptr));
  // Compares pointers: the second setPlayer call must leave the layer's player alone. The screen
  // fits this rule, as it keeps one GIF player and swaps only the item inside it.
  EXPECT_EQ(header->moviePlayerLayer()->player(), first);
}

TEST(ZVGiffRingtoneViewControllerTest, MaskedImagesTintOnlyVisiblePixels) {
  // Only column 0 is painted, so the same picture holds opaque pixels, to be tinted, and
  // transparent ones, to be left as they are.
  platform::graphics::Bitmap bitmap(4, 2);  // transparent
  for (int y = 0; y < 2; ++y) bitmap.setPixel(0, y, {255, 255, 255, 255});
  auto masked = ZVGiffRingtoneViewController::ipMaskedImage(
      platform::ui::Image::withBitmap(bitmap), Color::blackColor().withAlpha(0.7));
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->size(), (platform::ui::Size{4, 2}));
  // The shade lets 30 % of the white through: 255 * 0.3 = 76.5, hence about 77 with 3 to spare for
  // rounding. Alpha must stay at 255, and at 0 for the untouched corner pixel.
  auto tinted = masked->bitmap().pixel(0, 0);
  EXPECT_NEAR(tinted.r, 77, 3);  // white under 70 % black
  EXPECT_EQ(tinted.a, 255);
  EXPECT_EQ(masked->bitmap().pixel(3, 1).a, 0);
}

// Writes the picture into $ZORVIK_GIFS_PNG_DIR, when set, to be looked at.
void keep(const platform::graphics::Bitmap& bitmap, const std::string& name) {
  // Without the variable nothing is encoded or written, so ordinary runs leave no files behind.
  const char* dir = std::getenv("ZORVIK_GIFS_PNG_DIR");
  if (!dir) return;
  auto data = platform::graphics::ImageCodec::encodePNG(bitmap);
  // A failed encoding or write does not fail the test; the pictures are an aid and not a result.
  if (data.ok()) platform::FileIO::writeAtomically(std::string(dir) + "/" + name, data.value());
}

// Near the colour, channel by channel (the picture is compared tolerantly, never pixel-exact).
bool near(platform::graphics::Pixel p, const Color& c, int tolerance = 40) {
  auto close = [&](int a, double b) {
    // Colour parts run from 0 to 1 and pixels from 0 to 255, so 0.4 becomes 102 and, at the
    // default tolerance, matches 62 to 142. Alpha is not compared.
    return std::abs(a - static_cast<int>(b * 255)) <= tolerance;
  };
  return close(p.r, c.red) && close(p.g, c.green) && close(p.b, c.blue);
}

TEST_F(GiffScreenTest, TheScreenRendersItsHeaderAndGrid) {
  auto screen = openReady(ringtone(42));
  settle();
  nav_->view()->layoutIfNeeded();
  // Scale 1 makes one point one pixel, which lets the sampling below use view coordinates as
  // bitmap indexes.
  auto ready = platform::ui::renderView(*nav_->view(), 1);
  keep(ready, "gif-screen-ready.png");
  ASSERT_EQ(ready.width(), 320);
  auto header = screen->headerView();
  ASSERT_TRUE(header);
  auto at = [&](const platform::graphics::Bitmap& b, const platform::ui::View& view, double x,
                double y) {
    // The bitmap covers the navigation controller's view, so a point given in a subview's own
    // coordinates has to be converted to that view first.
    auto p = view.convertPointTo({x, y}, nav_->view().get());
    return b.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  // The buttons are active blue, the page below the controls white, the grid's first cell not
  // white.
  auto messenger = header->sendToMessengerButton();
  EXPECT_TRUE(near(at(ready, *messenger, 4, messenger->bounds().size.height / 2),
                   ZVGiffRingtoneHeaderView::activeControlColor()));
  EXPECT_TRUE(near(at(ready, *header->shareButon(), 4, 4),
                   ZVGiffRingtoneHeaderView::activeControlColor()));
  EXPECT_TRUE(near(at(ready, *header, 160, 435), Color::whiteColor()));
  auto cell = screen->collectionView()->cellForItemAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  // The tighter tolerance of 10 counts only channels of 245 and above as white, so a pale picture
  // still passes as not white.
  EXPECT_FALSE(near(at(ready, *cell, 20, 20), Color::whiteColor(), 10));

  tapGiff(0);
  clock_.advance(0.5);
  platform::ui::renderView(*nav_->view(), 1);  // the first drawing asks for the video's picture
  // The frame arrives asynchronously; rendering before it is there would compare the cover with
  // itself.
  ASSERT_TRUE(waitFor([&] { return header->moviePlayerLayer()->frameImage() != nullptr; }));
  auto giff = platform::ui::renderView(*nav_->view(), 1);
  keep(giff, "gif-screen-playing.png");
  // The video covers the cover: no longer the plain cover picture where the title was.
  EXPECT_NE(at(giff, *header, 160, 150), at(ready, *header, 160, 150));
}

}  // namespace
}  // namespace gifscreentest
