/*
 * Builds the GIF screen's header in code and switches it between its looks. The constructor makes
 * the fixed parts, lays them out and puts the gradient on the cover; the spinner, messenger button
 * and video layer are made when first asked for. layoutSubviews() places everything from the
 * current width, including the ring, spinner and messenger button once they exist. The busy flag
 * and the GIF mode flag are shared state: the fade that brings the play control back reads both
 * when it ends, to decide whether the ring may show.
 */
#include "app/screens/gifs/ZVGiffRingtoneHeaderView.h"

#include "platform/ui/PlayerLayer.h"
#include "app/screens/gifs/GiffScreenImages.h"
#include "app/widgets/ZVCircularProgressView.h"
#include "messenger/VVSDKMessengerShareButton.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageLoader.h"

using platform::ui::Color;
using platform::ui::Rect;

namespace {

constexpr double kPlayControlSide = 60;
// The row starts 10 points below the 320-point cover and takes the remaining 110 of the header's
// 440.
constexpr double kControlsTop = 330;

}  // namespace

Color ZVGiffRingtoneHeaderView::accentColor() { return Color::rgba(241 / 255.0, 0, 0.4, 1); }

Color ZVGiffRingtoneHeaderView::activeControlColor() { return Color::rgba(0, 125 / 255.0, 1, 1); }

ZVGiffRingtoneHeaderView::ZVGiffRingtoneHeaderView(const Rect& frame)
    : CollectionReusableView(frame) {
  setBackgroundColor(Color::whiteColor());
  cover_ = std::make_shared<platform::ui::ImageView>();
  cover_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  cover_->setClipsToBounds(true);
  addSubview(cover_);
  screenButton_ = std::make_shared<platform::ui::Button>();
  // Added right after the cover and before the play control, so the play control lies above it and
  // gets its own taps.
  addSubview(screenButton_);
  titleLabel_ = std::make_shared<platform::ui::Label>();
  titleLabel_->setFont(platform::ui::Font::boldSystemFont(22));
  titleLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  addSubview(titleLabel_);
  artistLabel_ = std::make_shared<platform::ui::Label>();
  artistLabel_->setFont(platform::ui::Font::systemFont(17));
  artistLabel_->setTextColor(Color::darkGrayColor());
  artistLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  addSubview(artistLabel_);
  playControl_ = std::make_shared<platform::ui::Button>();
  addSubview(playControl_);
  controlsView_ = std::make_shared<platform::ui::View>();
  controlsView_->setBackgroundColor(std::nullopt);
  addSubview(controlsView_);
  instructionsButton_ = std::make_shared<platform::ui::TintedButton>();
  instructionsButton_->setImage(giffScreenImage("gif_instructions"));
  controlsView_->addSubview(instructionsButton_);
  shareButon_ = std::make_shared<platform::ui::TintedButton>();
  shareButon_->setImage(giffScreenImage("gif_share"));
  controlsView_->addSubview(shareButon_);
  for (const auto& button : {instructionsButton_, shareButon_})
    button->setBackgroundTintColor(activeControlColor());
  // Frames come first, because awakeFromNib() builds the gradient to the size of the cover.
  layoutSubviews();
  awakeFromNib();
}

ZVGiffRingtoneHeaderView::~ZVGiffRingtoneHeaderView() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void ZVGiffRingtoneHeaderView::layoutSubviews() {
  const double w = bounds().size.width;
  cover_->setFrame(Rect(0, 0, w, kCoverHeight));
  screenButton_->setFrame(cover_->frame());
  titleLabel_->setFrame(Rect(16, 244, w - 32, 28));
  artistLabel_->setFrame(Rect(16, 274, w - 32, 22));
  // At a width of 320 the control sits at x 130. The ring and spinner copy its frame further down,
  // so it has to be placed before them.
  playControl_->setFrame(Rect((w - kPlayControlSide) / 2, 100, kPlayControlSide, kPlayControlSide));
  controlsView_->setFrame(Rect(0, kControlsTop, w, kHeight - kControlsTop));
  instructionsButton_->setFrame(Rect(20, 20, 56, 45));
  shareButon_->setFrame(Rect(w - 76, 20, 56, 45));
  // Tests the member and not the getter, which would create the button during layout. Its own
  // height is kept; at 320 wide it spans x 100 to 220, between the instructions button ending at
  // 76 and the share button starting at 244.
  if (sendToMessengerButton_) {
    Rect f = sendToMessengerButton_->frame();
    sendToMessengerButton_->setFrame(Rect((w - kMessengerButtonWidth) / 2,
                                          instructionsButton_->frame().origin.y,
                                          kMessengerButtonWidth, f.size.height));
  }
  if (ring_) ring_->setFrame(playControl_->frame());
  if (spinner_) spinner_->setFrame(playControl_->frame());
}

void ZVGiffRingtoneHeaderView::awakeFromNib() {
  // The button covers the whole cover, but takes taps only once giffPlayingModeOn() enables it.
  screenButton_->setUserInteractionEnabled(false);
  addGradientView();
}

void ZVGiffRingtoneHeaderView::addGradientView() { cover_->addSubview(gradiendView()); }

const std::shared_ptr<platform::ui::View>& ZVGiffRingtoneHeaderView::gradiendView() {
  if (gradiendView_) return gradiendView_;
  layoutIfNeeded();
  const Rect coverBounds = cover_->bounds();
  gradiendView_ = std::make_shared<platform::ui::View>(
      Rect(0, 0, coverBounds.size.width, coverBounds.size.height));
  gradiendView_->setBackgroundColor(std::nullopt);
  auto gradient = std::make_shared<platform::ui::GradientLayer>();
  gradient->setFrame(gradiendView_->bounds());
  // On the 320-point cover the middle stop falls at about 211. From there the white grows to fully
  // opaque at the bottom edge, which puts the title and artist, from 244 to 296, on the pale part.
  gradient->setLocations({0, 0.66, 1.0});
  gradient->setColors({Color::rgba(84 / 255.0, 110 / 255.0, 112 / 255.0, 82 / 255.0),
                       Color::withWhite(1, 190 / 255.0), Color::whiteColor()});
  gradiendView_->layer().insertSublayer(gradient, 0);
  gradiendView_->setClipsToBounds(true);
  gradiendView_->layer().setBorderColor(Color::grayColor());
  return gradiendView_;
}

const std::shared_ptr<platform::ui::PlayerLayer>& ZVGiffRingtoneHeaderView::moviePlayerLayer() {
  if (moviePlayerLayer_) return moviePlayerLayer_;
  moviePlayerLayer_ = std::make_shared<platform::ui::PlayerLayer>();
  // The cover's frame serves inside its own layer only because the cover sits at the header's
  // origin; if it moved, its bounds would be needed here.
  moviePlayerLayer_->setFrame(cover_->frame());
  moviePlayerLayer_->setBackgroundColor(Color::whiteColor());
  moviePlayerLayer_->setVideoGravity(platform::ui::PlayerLayer::kVideoGravityResizeAspectFill);
  cover_->layer().addSublayer(moviePlayerLayer_);
  return moviePlayerLayer_;
}

const std::shared_ptr<platform::ui::MaterialDesignSpinner>& ZVGiffRingtoneHeaderView::spinner() {
  if (spinner_) return spinner_;
  layoutIfNeeded();
  spinner_ = std::make_shared<platform::ui::MaterialDesignSpinner>(playControl_->frame());
  spinner_->setBackgroundColor(std::nullopt);
  spinner_->setLineWidth(3);
  spinner_->setTintColor(accentColor());
  spinner_->setHidesWhenStopped(true);
  addSubview(spinner_);
  bringSubviewToFront(spinner_);
  return spinner_;
}

const std::shared_ptr<platform::ui::Button>& ZVGiffRingtoneHeaderView::sendToMessengerButton() {
  if (sendToMessengerButton_) return sendToMessengerButton_;
  sendToMessengerButton_ = VVSDKMessengerShareButton::rectangularButtonWithStyle(0);
  // Laid out before its frame is read, because the height it arrives at is kept while width and
  // position are set here.
  sendToMessengerButton_->layoutIfNeeded();
  const double height = sendToMessengerButton_->frame().size.height;
  sendToMessengerButton_->setFrame(
      Rect((controlsView_->bounds().size.width - kMessengerButtonWidth) / 2,
           instructionsButton_->frame().origin.y, kMessengerButtonWidth, height));
  controlsView_->addSubview(sendToMessengerButton_);
  return sendToMessengerButton_;
}

// The flag is set before hideControlButton(), whose fade checks it on completion. Both branches go
// through the getters, so even a first call with false creates the spinner and the messenger
// button.
void ZVGiffRingtoneHeaderView::setShowSpinner(bool show) {
  showSpinner_ = show;
  hideControlButton(show);
  if (show) {
    spinner()->startAnimating();
    disableControlPanel();
  } else {
    spinner()->stopAnimating();
    enableControlPanel();
  }
}

// Hiding takes effect at once, while showing fades in over 0.1 s and leaves the ring until the
// fade has ended.
void ZVGiffRingtoneHeaderView::hideControlButton(bool hide) {
  if (hide) {
    playControl_->setAlpha(0);
    if (ring_) ring_->setHidden(true);
    return;
  }
  // The completion must not keep the header alive. weak_from_this() is empty unless a shared_ptr
  // owns the header, and then the ring would never be shown again here.
  std::weak_ptr<View> weak = weak_from_this();
  platform::ui::View::animate(
      0.1, [control = playControl_] { control->setAlpha(1); },
      [weak](bool) {
        // In GIF mode the ring stays hidden even after the spinner has gone.
        auto self = std::static_pointer_cast<ZVGiffRingtoneHeaderView>(weak.lock());
        // Busy again meanwhile: the ring stays hidden.
        if (self && self->ring_ && !self->showSpinner_)
          self->ring_->setHidden(self->giffPlayingMode_);
      });
}

// Grey is only the look; switching interaction off is what stops the taps. The messenger button
// takes a plain background colour, the two tinted buttons a tint. enableControlPanel() must undo
// each of these settings.
void ZVGiffRingtoneHeaderView::disableControlPanel() {
  sendToMessengerButton()->setBackgroundColor(inactiveControlColor());
  sendToMessengerButton()->setUserInteractionEnabled(false);
  for (const auto& button : {shareButon_, instructionsButton_}) {
    button->setBackgroundTintColor(inactiveControlColor());
    button->setUserInteractionEnabled(false);
  }
}

void ZVGiffRingtoneHeaderView::enableControlPanel() {
  sendToMessengerButton()->setBackgroundColor(activeControlColor());
  sendToMessengerButton()->setUserInteractionEnabled(true);
  for (const auto& button : {shareButon_, instructionsButton_}) {
    button->setBackgroundTintColor(activeControlColor());
    button->setUserInteractionEnabled(true);
  }
}

void ZVGiffRingtoneHeaderView::setCircularPlaybackPV(std::shared_ptr<ZVCircularProgressView> ring) {
  ring_ = std::move(ring);
  // Brings the play control's frame up to date before the ring copies it. A null ring only
  // replaces the held pointer.
  layoutIfNeeded();
  if (!ring_) return;
  ring_->setFrame(playControl_->frame());
  addSubview(ring_);
}

void ZVGiffRingtoneHeaderView::setGiffPlayingMode(bool on) {
  giffPlayingMode_ = on;
  if (on) giffPlayingModeOn();
}

// Uses the hidden flag and not alpha: hideControlButton(false) later sets the play control's alpha
// back to 1, and the control still stays out of sight. With it gone, the screen button takes the
// taps.
void ZVGiffRingtoneHeaderView::giffPlayingModeOn() {
  playControl_->setHidden(true);
  gradiendView()->setHidden(true);
  artistLabel_->setHidden(true);
  titleLabel_->setHidden(true);
  if (ring_) ring_->setHidden(true);
  screenButton_->setUserInteractionEnabled(true);
}

// A null player is ignored before the video layer is created. Once the layer holds a player, a
// different one passed in has no effect.
void ZVGiffRingtoneHeaderView::setPlayer(const std::shared_ptr<platform::media::Player>& player) {
  if (!player) return;
  if (!moviePlayerLayer()->player()) moviePlayerLayer()->setPlayer(player);
}

// Without an address the current picture stays. The loader's completion holds the cover weakly, as
// the header may be gone when the picture arrives.
void ZVGiffRingtoneHeaderView::setRingtoneCoverImageFromURL(
    const std::optional<platform::URL>& url) {
  if (!url) return;
  std::weak_ptr<platform::ui::ImageView> weak = cover_;
  platform::ui::ImageLoader::shared()->setImage(
      cover_, url, nullptr,
      [weak](const platform::ui::ImagePtr& image, const platform::OptionalError&,
             platform::ui::ImageCacheType cacheType, const platform::URL&) {
        auto cover = weak.lock();
        // A picture from memory is shown without a fade, and a failed load leaves the cover's
        // alpha alone.
        if (!cover || !image || cacheType == platform::ui::ImageCacheType::Memory) return;
        cover->setAlpha(0);
        platform::ui::View::animate(0.4, [cover] { cover->setAlpha(1); });
      });
}

void ZVGiffRingtoneHeaderView::touchesBegan(const std::vector<platform::ui::Touch>&) {}
