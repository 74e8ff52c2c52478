/*
 * Draws a seek bar over a slider by blanking the slider's own images and stacking three plain
 * coloured bars in a container view. Construction has two phases: make() creates the object and
 * then calls install(), which adds the bars and touch actions and needs a shared_ptr to exist
 * already. The touch handlers store a new height and inset, and layoutSubviews() turns these, the
 * slider's value and the playable duration into frames. The played and loaded bars both get their
 * width from snappedShare(), so they are measured against the same slider maximum.
 */
#include "ads/views/adapters/views/VVAdVideoScrubber.h"

#include <cmath>

#include "ads/core/VVScreen.h"
#include "platform/ui/Renderer.h"

using platform::ui::Color;
using platform::ui::ImagePtr;
using platform::ui::Rect;

namespace {

// A picture of the rectangle's size filled with the colour.
ImagePtr imageWithColor(const Color& color, const Rect& rect) {
  return platform::ui::renderImage(rect.size, 1, [&](platform::graphics::Context& ctx) {
    ctx.setFillColor(color);
    ctx.fillRect(rect);
  });
}

// The 1 x 1 image supplies only the colour; the bar's size comes from the frame it is given at
// layout.
std::shared_ptr<platform::ui::ImageView> bar(const Color& color) {
  return std::make_shared<platform::ui::ImageView>(imageWithColor(color, Rect(0, 0, 1, 1)));
}

}  // namespace

VVAdVideoScrubber::VVAdVideoScrubber(const Rect& frame) : Slider(frame) {}

std::shared_ptr<VVAdVideoScrubber> VVAdVideoScrubber::make(const Rect& frame) {
  auto scrubber = std::make_shared<VVAdVideoScrubber>(frame);
  scrubber->install();
  return scrubber;
}

void VVAdVideoScrubber::install() {
  // An empty image hides the slider's own track; an 8 x 8 clear one its thumb.
  auto empty = std::make_shared<const platform::ui::Image>(platform::graphics::Bitmap());
  setMinimumTrackImage(empty);
  setMaximumTrackImage(empty);
  trackView_ = std::make_shared<platform::ui::View>();
  addSubview(trackView_);
  setThumbImage(imageWithColor(Color::clearColor(), Rect(0, 0, 8, 8)));
  trackMaxView_ = bar(Color::darkGrayColor().withAlpha(0.35));
  trackLoadingView_ = bar(Color::whiteColor().withAlpha(0.35));
  trackMinView_ = bar(Color::whiteColor());
  // Added from back to front: the opaque played bar must come last to cover the two translucent
  // ones.
  trackView_->addSubview(trackMaxView_);
  trackView_->addSubview(trackLoadingView_);
  trackView_->addSubview(trackMinView_);
  layer().setMasksToBounds(false);
  layer().setShadowOffset({0, 1.0});
  layer().setShadowOpacity(0.5);
  // The slider stores these actions itself, so a strong pointer in them would keep it alive for
  // good.
  std::weak_ptr<VVAdVideoScrubber> weak =
      std::static_pointer_cast<VVAdVideoScrubber>(shared_from_this());
  addTarget(this, [weak](platform::ui::Control&) {
    if (auto self = weak.lock()) self->scrubberIsBeingUsed();
  }, platform::ui::kControlEventTouchDown);
  // A touch may end inside, outside or by cancellation; missing one of these would leave the track
  // thick.
  addTarget(this, [weak](platform::ui::Control&) {
    if (auto self = weak.lock()) self->scrubberIsNotBeingUsed();
  }, platform::ui::kControlEventTouchUpInside | platform::ui::kControlEventTouchUpOutside |
         platform::ui::kControlEventTouchCancel);
  trackInsetWhileScrubbing_ = 6.0f;
}

void VVAdVideoScrubber::setPlayableDuration(float duration, bool animated) {
  // Repeated calls with the same value stop here and start no new animation.
  if (duration == playableDuration_) return;
  playableDuration_ = duration;
  platform::ui::View::animate(animated ? 0.2 : 0.0, [this] { updateTrackLoadingViewFrame(); });
}

float VVAdVideoScrubber::snappedShare(float length, float amount) const {
  const float maximum = static_cast<float>(maximumValue());
  // Written as a negation so that a NaN maximum also gives 0.
  if (!(maximum > 0)) return 0;
  const float scale = VVScreen::scale();
  const float width = length * amount / maximum;
  return scale > 0 ? std::round(width * scale) / scale : width;
}

void VVAdVideoScrubber::layoutSubviews() {
  Slider::layoutSubviews();
  // There are no bars to place until install() has run.
  if (!trackView_) return;
  sendSubviewToBack(trackView_);
  const Rect b = bounds();
  const float h = currentScrubberHeight_, inset = currentInset_;
  const float trackWidth = static_cast<float>(b.width()) - 2 * inset;
  // With bounds of 103 x 24, height 6, inset 6 and no hit area below, this is x 6, y 24 - 6 = 18,
  // width 103 - 12 = 91.
  trackView_->setFrame(Rect(inset, b.maxY() - hitAreaBelowScrubber_ - h, trackWidth, h));
  trackMinView_->setFrame(
      Rect(0, 0, snappedShare(trackWidth, static_cast<float>(value())), h));
  trackMaxView_->setFrame(Rect(0, 0, trackWidth, h));
  // Comes after the container's frame is set, because the loaded bar's width is taken from the
  // container's bounds.
  updateTrackLoadingViewFrame();
}

void VVAdVideoScrubber::updateTrackLoadingViewFrame() {
  if (!trackLoadingView_) return;
  const float width =
      snappedShare(static_cast<float>(trackView_->bounds().width()), playableDuration_);
  trackLoadingView_->setFrame(Rect(0, 0, width, currentScrubberHeight_));
}

void VVAdVideoScrubber::scrubberIsBeingUsed() {
  currentScrubberHeight_ = 6.0f;
  // Copied at touch down, so a new scrubbing inset applies from the next touch.
  currentInset_ = trackInsetWhileScrubbing_;
  platform::ui::View::animate(0.2, [this] { layoutIfNeeded(); });
}

void VVAdVideoScrubber::scrubberIsNotBeingUsed() {
  currentScrubberHeight_ = 2.0f;
  currentInset_ = 0.0f;
  platform::ui::View::animate(0.2, [this] { layoutIfNeeded(); });
}
