/*
 * Builds the header above a ringtone's controls: a square cover with a progress ring and play
 * button on it, title and artist below, then the download and share buttons and, on request, a
 * like box. The constructor gives the cover and the two labels their frames from the header's
 * width, and layoutSubviews places the other parts relative to those. Later subviews lie above
 * earlier ones, so the order of the addSubview calls matters. The two download button modes change
 * colours only.
 */
#include "app/screens/ringtones/ZVRingtoneControlsHeaderView.h"

#include "app/screens/ringtones/RingtoneStyle.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Rect;

ZVRingtoneControlsHeaderView::ZVRingtoneControlsHeaderView(const Rect& frame) : View(frame) {
  setBackgroundColor(Color::whiteColor());
  const double w = bounds().size.width;
  cover_ = std::make_shared<platform::ui::ImageView>(Rect(0, 0, w, w));
  cover_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  // Aspect fill lets a picture that isn't square reach past the frame; clipping keeps it off the
  // labels below.
  cover_->setClipsToBounds(true);
  cover_->setBackgroundColor(Color::greenColor());
  addSubview(cover_);

  ring_ = std::make_shared<ZVCircularProgressView>(Rect(0, 0, 90, 90));
  ring_->setClipsToBounds(true);
  // Half of the 90-point side, which together with clipping turns the square view into a disc.
  ring_->layer().setCornerRadius(45);
  // The ring lies over the cover and only displays progress, so it must not take touches.
  ring_->setUserInteractionEnabled(false);
  ring_->setTintColor(ringtone_style::accent());
  ring_->setLineWidth(0.4f);
  ring_->setBackgroundColor(Color::whiteColor());
  addSubview(ring_);

  // For a header 320 wide, the title starts at y 340 and is 280 wide; the artist starts at 367 and
  // ends at 387, which is where the layout of the buttons begins.
  titleLabel_ = std::make_shared<platform::ui::Label>(Rect(20, w + 20, frame.size.width - 40, 20));
  titleLabel_->setBackgroundColor(Color::clearColor());
  titleLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  titleLabel_->setFont(Font::named("HelveticaNeue-Medium", 17));
  addSubview(titleLabel_);
  artistLabel_ = std::make_shared<platform::ui::Label>(Rect(20, w + 47, frame.size.width - 40, 20));
  artistLabel_->setBackgroundColor(Color::clearColor());
  artistLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  artistLabel_->setFont(Font::named("HelveticaNeue", 15));
  addSubview(artistLabel_);

  download_ = std::make_shared<Button>(Button::Type::Custom);
  download_->titleLabel()->setLineBreakMode(platform::ui::LineBreakMode::TruncateTail);
  // White goes with the filled look. Change the title colour and the background together, through
  // one of the two mode methods, or the title may not stand out.
  download_->setTitleColor(Color::whiteColor());
  download_->setClipsToBounds(true);
  download_->layer().setCornerRadius(3);
  download_->layer().setBorderWidth(1);
  download_->layer().setBorderColor(ringtone_style::accent());
  download_->titleLabel()->setFont(Font::named("HelveticaNeue", 17));
  addSubview(download_);

  // Added after the ring, so that it lies on top of it. The size holds until the button has an
  // image, whose size layoutSubviews then takes over.
  player_ = std::make_shared<Button>(Rect(0, 0, 56, 56));
  addSubview(player_);

  share_ = std::make_shared<Button>(Button::Type::Custom);
  share_->setImage(ringtone_style::image("share_btn"));
  addSubview(share_);
  setNeedsLayout();
}

// Places the parts as the header's constraints tie them: the ring and the play button centred on
// the cover, the download button 20 points under the artist, the share button 30 points right of
// it, the like box 15 points under the download button.
void ZVRingtoneControlsHeaderView::layoutSubviews() {
  const Rect cover = cover_->frame();
  const platform::ui::Point middle{cover.origin.x + cover.size.width / 2,
                                   cover.origin.y + cover.size.height / 2};
  ring_->setFrame(Rect(middle.x - 45, middle.y - 45, 90, 90));
  // The button takes its image's size, or keeps the size it has when there is none. Play and pause
  // images of different sizes thus stay centred, provided a layout pass follows the change. With a
  // 320-point cover and a size of 56 the origin is 132, 132.
  const auto image = player_->currentImage();
  const auto size = image ? image->size() : player_->frame().size;
  player_->setFrame(
      Rect(middle.x - size.width / 2, middle.y - size.height / 2, size.width, size.height));
  const Rect artist = artistLabel_->frame();
  const double centerX = artist.origin.x + artist.size.width / 2;
  // Goes on with the 320-point example: the artist's centre is at x 160, so the button runs from x
  // 85 to 235 and from y 407 to 437.
  const Rect download(centerX - 75, artist.origin.y + artist.size.height + 20, 150, 30);
  download_->setFrame(download);
  // Taking 22, half of 44, off the download button's middle lines the two centres up: x 265 and y
  // 400 in the same example.
  share_->setFrame(Rect(download.origin.x + download.size.width + 30,
                        download.origin.y + download.size.height / 2 - 22, 44, 44));
  if (likeBox_) {
    // Only the size is read from the box; its origin is worked out anew at each pass, here x 130
    // and y 452.
    const auto box = likeBox_->frame().size;
    likeBox_->setFrame(Rect(centerX - box.width / 2, download.origin.y + download.size.height + 15,
                            box.width, box.height));
  }
}

void ZVRingtoneControlsHeaderView::addVavezaziLikeButtonWithURLString(
    const std::optional<std::string>& url) {
  // Without a link there is no box: likeBox_ stays as it was and layoutSubviews skips it while it
  // is null.
  if (!url) return;
  // The social kit's like control in its box-count style: a count bubble over a like button.
  likeBox_ = std::make_shared<View>(Rect(0, 0, 60, 44));
  likeBox_->setBackgroundColor(std::nullopt);
  likeBox_->setAccessibilityIdentifier(*url);
  auto count = std::make_shared<platform::ui::Label>(Rect(0, 0, 60, 20));
  count->setText("0");
  count->setFont(Font::named("HelveticaNeue", 11));
  count->setTextAlignment(platform::ui::TextAlignment::Center);
  count->setBackgroundColor(Color::whiteColor());
  count->layer().setBorderWidth(0.5);
  count->layer().setBorderColor(Color::withWhite(0.7));
  count->layer().setCornerRadius(2);
  likeBox_->addSubview(count);
  // The count takes the top 20 points and this button the 20 from y 24, leaving a gap of 4;
  // together they fill the 44-point height of the box.
  auto like = std::make_shared<Button>(Rect(0, 24, 60, 20));
  like->setTitle("Like");
  like->setTitleColor(Color::whiteColor());
  like->titleLabel()->setFont(Font::named("HelveticaNeue-Medium", 11));
  like->setBackgroundColor(Color::rgba255(66, 103, 178));
  like->layer().setCornerRadius(2);
  likeBox_->addSubview(like);
  addSubview(likeBox_);
  // The box was made at the origin, over the cover, and gets its place under the download button
  // only in the next layout pass.
  setNeedsLayout();
}

void ZVRingtoneControlsHeaderView::downloadButtonBorderedMode() {
  // The accent border from the constructor stays, so clearing the fill leaves an outline with a
  // title in the same colour.
  download_->setBackgroundColor(Color::clearColor());
  download_->setTitleColor(ringtone_style::accent());
}

void ZVRingtoneControlsHeaderView::downloadButtonFilledMode() {
  // The border has the same accent colour and merges with the fill.
  download_->setBackgroundColor(ringtone_style::accent());
  download_->setTitleColor(Color::whiteColor());
}
