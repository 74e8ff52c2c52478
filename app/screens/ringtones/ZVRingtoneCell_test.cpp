/*
 * Exercises the searched-ringtone row, the lookup from a button to its ringtone, and the header's
 * optional like box. The row tests share one pattern: build a ringtone, set its flags, pass it to
 * fillRingtone and read the cell's parts back. Since the cell derives its look at each fill, a
 * flag changed on the ringtone shows up only after the next fill. The flip's frames are stepped
 * with the fixture's fake clock, so no test waits for real time.
 */
#include "app/screens/ringtones/ZVRingtoneCell.h"

#include <gtest/gtest.h>

#include "app/screens/ringtones/ZVRingtoneControlsHeaderView.h"
#include "app/screens/ringtones/ZVSearchedRingtoneCell.h"
#include "app/screens/ringtones/ZVViewAdditions.h"
#include "platform/ui/Renderer.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"

namespace {

// The flags stay at their defaults, so a test sets just the ones it is about. An id of 0 gives a
// ringtone without a server id.
ZVZorvikRingtonePtr ringtone(std::int64_t id) {
  auto r = std::make_shared<ZVZorvikRingtone>();
  r->setItem_id(id);
  r->setTitle("Hidden Echo");
  r->setArtist("Mira Vance");
  return r;
}

class RingtoneCellTest : public testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the temporary home and the fake
  // clock are in place before the cell exists and until it is gone.
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  std::shared_ptr<ZVSearchedRingtoneCell> cell_ = std::make_shared<ZVSearchedRingtoneCell>();
};

// The right-hand area: a spinner while the audio downloads, the download button for a user
// ringtone without its file, else the share button unless the ringtone has no server id.
TEST_F(RingtoneCellTest, TheRightHandAreaFollowsTheRingtone) {
  // The first three fields are inputs, the last four what the row must show. In the third case the
  // file is missing as well, yet downloading wins: spinner on, download button hidden.
  struct Case {
    std::int64_t id;
    bool user, downloading;
    bool download, share, spinning, check;
  } cases[] = {
      {5, false, false, false, true, false, false},
      {5, true, false, true, false, false, true},  // the file is not on disk
      {5, true, true, false, false, true, true},
      {0, false, false, false, false, false, false},  // no server id: nothing to share
  };
  // One cell takes the cases in turn, as a reused row would, so anything left over from the case
  // before fails here: the spinner of the third must have stopped by the fourth.
  for (const auto& c : cases) {
    auto r = ringtone(c.id);
    r->setIsUserRingtone(c.user);
    r->setDownloadingInProcess(c.downloading);
    cell_->fillRingtone(r);
    SCOPED_TRACE(r->description());
    EXPECT_EQ(!cell_->downloadButton()->isHidden(), c.download);
    // shareButton() builds the button on first use. The first case shows it, so the later ones
    // check that an existing button gets hidden again.
    EXPECT_EQ(!cell_->shareButton()->isHidden(), c.share);
    EXPECT_EQ(cell_->spinner()->isAnimating(), c.spinning);
    EXPECT_EQ(cell_->savingStatusImage()->image() != nullptr, c.check);
    EXPECT_EQ(cell_->songName()->text(), "Hidden Echo");
  }
}

// Playing flips the ring in once; stopping flips the album image back.
TEST_F(RingtoneCellTest, PlayingFlipsBetweenTheAlbumAndTheRingOnlyOnChange) {
  auto r = ringtone(5);
  r->setIsPlaying(true);
  cell_->fillRingtone(r);
  auto& ring = *cell_->circularProgressView();
  EXPECT_FALSE(ring.isHidden());
  EXPECT_TRUE(cell_->albumImage()->isHidden());
  EXPECT_TRUE(ring.layer().animationForKey("transition"));
  // Clears the first flip's animation, so that one found after the next fill could only come from
  // that fill. Progress moves to 0.5 while the row stays in the playing state.
  ring.layer().removeAllAnimations();
  r->setPlaybackPersents(0.5f);
  cell_->fillRingtone(r);
  EXPECT_FALSE(ring.layer().animationForKey("transition"));
  EXPECT_FLOAT_EQ(ring.progress(), 0.5f);
  r->setIsPlaying(false);
  cell_->fillRingtone(r);
  EXPECT_TRUE(ring.isHidden());
  EXPECT_TRUE(cell_->albumImage()->layer().animationForKey("transition"));
}

// The album image turns in from edge-on, in perspective: its frames draw narrower than the end.
TEST_F(RingtoneCellTest, TheFlipsFramesRenderInPerspective) {
  // The flip back runs only on a change of state, so the row has to be playing before the fill
  // that stops it.
  auto r = ringtone(5);
  r->setIsPlaying(true);
  cell_->fillRingtone(r);
  r->setIsPlaying(false);
  auto& flip = *cell_->flipVew();
  auto& album = *cell_->albumImage();
  // The album needs an opaque fill, because coverage is measured by alpha.
  album.setBackgroundColor(platform::ui::Color::blackColor());
  cell_->fillRingtone(r);
  EXPECT_EQ(flip.layer().sublayerTransform().m34, ZVRingtoneCell::kFlipPerspective);
  // Columns of the flip area the album covers.
  auto coveredColumns = [&] {
    // Scale 1 gives one pixel per point, so the count can be compared with the album's width in
    // points. A column counts once, at its first pixel with alpha above 128.
    auto picture = platform::ui::renderView(flip, 1);
    int columns = 0;
    for (int x = 0; x < picture.width(); ++x) {
      for (int y = 0; y < picture.height(); ++y) {
        if (picture.pixel(x, y).a > 128) {
          ++columns;
          break;
        }
      }
    }
    return columns;
  };
  // The clock has not moved yet, so the album stands edge-on and covers nothing. After 0.2 s it is
  // part way round, and after 0.4 s it must have its full width.
  EXPECT_EQ(coveredColumns(), 0);
  clock_.advance(0.2);
  const int turning = coveredColumns();
  clock_.advance(0.2);
  const int done = coveredColumns();
  EXPECT_GT(turning, 0);
  EXPECT_LT(turning, done);
  EXPECT_EQ(done, static_cast<int>(album.frame().width()));
}

TEST_F(RingtoneCellTest, AnAlbumImageTintsTheRing) {
  // A single flat colour leaves no doubt about the expected tint: red 200 / 255, about 0.784.
  auto red = platform::ui::renderImage({10, 10}, 1, [](platform::graphics::Context& ctx) {
    ctx.setFillColor(platform::ui::Color::rgba255(200, 0, 0));
    ctx.fillRect({0, 0, 10, 10});
  });
  cell_->setAlbumImage(red);
  auto tint = cell_->circularProgressView()->tintColor();
  EXPECT_NEAR(tint.red, 200 / 255.0, 0.01);
  EXPECT_NEAR(tint.green, 0, 0.01);
}

TEST_F(RingtoneCellTest, ParentCellAndRowLookUp) {
  auto loose = std::make_shared<platform::ui::View>();
  EXPECT_FALSE(parentCell(*loose));
  EXPECT_EQ(parentCell(*cell_->playButton()), cell_);
  auto a = ringtone(1), b = ringtone(2);
  cell_->fillRingtone(a);
  // Listing b first shows that the match goes by identity and not by position. A list without a,
  // or a button outside a row, gives null.
  EXPECT_EQ(ZVRingtoneCell::ringtoneForButton(*cell_->playButton(), {b, a}), a);
  EXPECT_EQ(ZVRingtoneCell::ringtoneForButton(*cell_->playButton(), {b}), nullptr);
  EXPECT_EQ(ZVRingtoneCell::ringtoneForButton(*loose, {a, b}), nullptr);
}

TEST_F(RingtoneCellTest, TheHeaderAddsALikeBoxOnlyForALink) {
  ZVRingtoneControlsHeaderView plain({0, 0, 320, 640});
  plain.addVavezaziLikeButtonWithURLString(std::nullopt);
  EXPECT_FALSE(plain.likeBox());
  auto linked = std::make_shared<ZVRingtoneControlsHeaderView>(platform::ui::Rect(0, 0, 320, 640));
  linked->addVavezaziLikeButtonWithURLString("https://s.example/5");
  ASSERT_TRUE(linked->likeBox());
  // The frames compared below are set in layoutSubviews, so a layout pass has to run first.
  linked->layoutIfNeeded();
  const auto download = linked->downloadButton()->frame();
  EXPECT_EQ(download.size.width, 150);
  EXPECT_EQ(linked->likeBox()->frame().origin.y, download.origin.y + download.size.height + 15);
}

}  // namespace
