/*
 * Builds and drives the ringtone row: a cover that flips to a progress ring while playing, two
 * labels, and on the right a share button, download button or spinner. Filling the cell stores a
 * key for the ringtone, copies its texts and progress, then picks a playing state and a download
 * state. The two are independent, one on the flip view and one on the right-hand controls. The
 * stored key later leads from a tapped button back to a ringtone in a list.
 */
#include "app/screens/ringtones/ZVRingtoneCell.h"

#include <cmath>
#include <numbers>

#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVViewAdditions.h"

using platform::ui::ActivityIndicatorView;
using platform::ui::BasicAnimation;
using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Font;
using platform::ui::ImagePtr;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::Rect;
using platform::ui::View;

namespace {

constexpr double kAlbumSide = 65;
constexpr double kTextLeft = 90;
constexpr double kRightArea = 70;

// The average colour of a picture, standing in for a pattern of it where only plain colours draw.
Color averageColour(const platform::ui::Image& image) {
  const auto& bitmap = image.bitmap();
  // No pixels means no average: returning here also keeps n from being zero in the division below.
  if (bitmap.empty()) return ringtone_style::accent();
  double r = 0, g = 0, b = 0;
  long n = 0;
  // Samples a coarse grid: a 320 by 320 picture gives step 10 and 32 by 32 samples, and one
  // smaller than 32 divides to 0, so the step is raised to 1.
  const int step = std::max(1, std::max(bitmap.width(), bitmap.height()) / 32);
  for (int y = 0; y < bitmap.height(); y += step)
    for (int x = 0; x < bitmap.width(); x += step) {
      auto p = bitmap.pixel(x, y);
      r += p.r, g += p.g, b += p.b, ++n;
    }
  return Color::rgba(r / n / 255, g / n / 255, b / n / 255, 1);
}

}  // namespace

std::string ZVRingtoneCell::ringtoneKey(const ZVZorvikRingtone& ringtone) {
  // A missing id and id 0 both fall back to the audio file name; the prefixes keep an id from
  // matching a file name with the same digits.
  if (ringtone.item_id().value_or(0) != 0) return "id:" + std::to_string(*ringtone.item_id());
  return "file:" + ringtone.localAudioFileName();
}

ZVZorvikRingtonePtr ZVRingtoneCell::ringtoneForButton(
    const View& button, const std::vector<ZVZorvikRingtonePtr>& list) {
  auto cell = std::dynamic_pointer_cast<ZVRingtoneCell>(parentCell(button));
  if (!cell || !cell->shownKey_) return nullptr;
  // Matching by key rather than pointer still finds the ringtone after the list was rebuilt with
  // new objects; with equal keys the first one wins.
  for (const auto& ringtone : list)
    if (ringtone && ringtoneKey(*ringtone) == *cell->shownKey_) return ringtone;
  return nullptr;
}

ZVRingtoneCell::ZVRingtoneCell(std::string reuseIdentifier)
    : TableViewCell(Style::Default, std::move(reuseIdentifier)) {
  setFrame(Rect(0, 0, 320, kRowHeight));
  setSelectionStyle(SelectionStyle::None);
  const auto& content = contentView();
  content->setFrame(bounds());

  flipView_ = std::make_shared<View>(Rect(12, 10, kAlbumSide, kAlbumSide));
  flipView_->setBackgroundColor(std::nullopt);
  content->addSubview(flipView_);
  albumImage_ = std::make_shared<ImageView>(Rect(0, 0, kAlbumSide, kAlbumSide));
  albumImage_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  albumImage_->setClipsToBounds(true);
  albumImage_->layer().setCornerRadius(4);
  albumImage_->setBackgroundColor(Color::withWhite(0.9));
  flipView_->addSubview(albumImage_);
  // The play glyph: centred vertically, a sixth of its own width right of centre.
  playImage_ = std::make_shared<ImageView>(ringtone_style::image("ic_Play-white-in-list"));
  auto glyph = playImage_->frame().size;
  playImage_->setCenter({kAlbumSide / 2 + glyph.width / 6, kAlbumSide / 2});
  albumImage_->addSubview(playImage_);

  ring_ = std::make_shared<ZVCircularProgressView>(Rect(0, 0, kAlbumSide, kAlbumSide));
  ring_->setBackgroundColor(Color::whiteColor());
  ring_->setHidden(true);
  ring_->setShouldDrawPause(true);
  ring_->setPauseColor(ringtone_style::accent());
  ring_->setTintColor(ringtone_style::accent());
  ring_->setLineWidth(2);
  flipView_->addSubview(ring_);

  // Lies over the flip view with the same frame but outside it, so it stays in place while the
  // picture turns.
  playButton_ = std::make_shared<Button>(Rect(12, 10, kAlbumSide, kAlbumSide));
  content->addSubview(playButton_);

  songName_ = std::make_shared<Label>(Rect(kTextLeft, 20, 320 - kTextLeft - kRightArea, 22));
  songName_->setFont(Font::named("HelveticaNeue-Medium", 16));
  songName_->setTextColor(Color::blackColor());
  content->addSubview(songName_);
  artistName_ = std::make_shared<Label>(Rect(kTextLeft, 44, 320 - kTextLeft - kRightArea, 20));
  artistName_->setFont(Font::named("HelveticaNeue", 14));
  artistName_->setTextColor(Color::grayColor());
  content->addSubview(artistName_);

  downloadButton_ = std::make_shared<Button>(Rect(0, 0, 32, 32));
  downloadButton_->setImage(ringtone_style::image("download_btn"));
  downloadButton_->setHidden(true);
  content->addSubview(downloadButton_);

  spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
  spinner_->setHidesWhenStopped(true);
  content->addSubview(spinner_);
  setNeedsLayout();
}

const std::shared_ptr<Button>& ZVRingtoneCell::shareButton() {
  // Made at the first request and then kept; the layout pass is needed because the button starts
  // at the origin.
  if (!shareButton_) {
    shareButton_ = std::make_shared<Button>(Rect(0, 0, 55, 26));
    shareButton_->setBackgroundColor(ringtone_style::accent());
    shareButton_->setTitle(ringtone_style::localized("Share"));
    shareButton_->setTitleColor(Color::whiteColor());
    shareButton_->titleLabel()->setFont(Font::named("HelveticaNeue-Medium", 14));
    shareButton_->setClipsToBounds(true);
    shareButton_->layer().setCornerRadius(3);
    contentView()->addSubview(shareButton_);
    setNeedsLayout();
  }
  return shareButton_;
}

void ZVRingtoneCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const Rect content = contentView()->bounds();
  const double midY = content.size.height / 2;
  // The right-hand controls keep 6 points (plus the content margin of 8) from the trailing edge.
  const double right = content.size.width - 8 - 6;
  // With a content width of 320, right is 306: the share button spans 251 to 306, and the download
  // button and spinner share its centre at 278.5.
  downloadButton_->setFrame(Rect(right - 27.5 - 16, midY - 16, 32, 32));
  if (shareButton_) shareButton_->setFrame(Rect(right - 55, midY - 13, 55, 26));
  spinner_->setCenter({right - 27.5, midY});
  // Leaves 8 points before the share button's place, shown or not: 306 - 55 - 8 - 90 = 153, so the
  // text ends at 243.
  const double textWidth = right - 55 - 8 - kTextLeft;
  songName_->setFrame(Rect(kTextLeft, midY - 22, textWidth, 22));
  artistName_->setFrame(Rect(kTextLeft, midY + 2, textWidth, 20));
}

void ZVRingtoneCell::fillRingtone(const ZVZorvikRingtonePtr& ringtone) {
  // Null clears the key, so the cell's buttons lead to no ringtone, and leaves the texts and
  // controls as they were.
  if (!ringtone) {
    shownKey_.reset();
    return;
  }
  shownKey_ = ringtoneKey(*ringtone);
  artistName_->setText(ringtone->artist().value_or(""));
  songName_->setText(ringtone->title().value_or(""));
  ring_->setProgress(ringtone->playbackPersents());
  prepareForPlayingState(ringtone->isPlaying());
  // A running download is tested first, since a user ringtone's file may not exist yet and would
  // otherwise bring up the download button.
  if (ringtone->downloadingInProcess()) {
    downloadingState();
  } else if (ringtone->isUserRingtone() && !ringtone->localFileExist()) {
    noFileState();
  } else {
    normalStateWithHiddenShare(ringtone->item_id().value_or(0) == 0);
  }
}

void ZVRingtoneCell::prepareForPlayingState(bool playing) {
  playing ? playingCellState() : normalCellState();
}

void ZVRingtoneCell::playingCellState() {
  // The hidden cover marks the playing state; without this check each refill of a playing row
  // would start the flip again.
  if (albumImage_->isHidden()) return;
  albumImage_->setHidden(true);
  ring_->setHidden(false);
  flip(*ring_);
}

void ZVRingtoneCell::normalCellState() {
  if (ring_->isHidden()) return;
  ring_->setHidden(true);
  albumImage_->setHidden(false);
  flip(*albumImage_);
}

// The view turns in from edge-on to face-on about its vertical axis in 0.3 s, in perspective.
void ZVRingtoneCell::flip(View& view) {
  auto turn = std::make_shared<BasicAnimation>();
  turn->keyPath = "transform.rotation.y";
  turn->fromValue = std::numbers::pi / 2;
  turn->toValue = 0;
  turn->duration = 0.3;
  view.layer().addAnimation(turn, "transition");
  // The animation ends at the angle the identity transform gives, so the view doesn't jump when it
  // finishes.
  view.layer().setAffineTransform(platform::ui::AffineTransform::identity());
  // Seen from 850 points away, the near edge grows as it turns.
  flipView_->layer().setSublayerTransform(platform::ui::Transform3D::perspective(kFlipPerspective));
}

void ZVRingtoneCell::setSpinning(bool spinning) {
  // A call that changes nothing returns, so a refill doesn't restart a running spinner.
  if (spinning == spinner_->isAnimating()) return;
  spinning ? spinner_->startAnimating() : spinner_->stopAnimating();
}

void ZVRingtoneCell::normalStateWithHiddenShare(bool hidden) {
  // Going through shareButton() creates the button here if needed, even when it's to be hidden.
  shareButton()->setHidden(hidden);
  downloadButton_->setHidden(true);
  setSpinning(false);
}

void ZVRingtoneCell::noFileState() {
  downloadButton_->setHidden(false);
  shareButton()->setHidden(true);
  setSpinning(false);
}

void ZVRingtoneCell::downloadingState() {
  downloadButton_->setHidden(true);
  shareButton()->setHidden(true);
  setSpinning(true);
}

void ZVRingtoneCell::setAlbumImage(ImagePtr image) {
  albumImage_->setImage(image);
  // A null picture empties the cover and leaves the ring's last tint.
  if (image && ring_) {
    ring_->setTintColor(averageColour(*image));
    ring_->setNeedsDisplay();
  }
}
