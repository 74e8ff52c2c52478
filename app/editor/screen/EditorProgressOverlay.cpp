/*
 * Lays a dimmed cover with two centred labels over a host view and shows or hides it, at once or
 * by fading. Two pieces of state work together, alpha and the hidden flag: a fade-out lowers alpha
 * first and sets the flag when the animation completes.
 */
#include "app/editor/screen/EditorProgressOverlay.h"

#include <algorithm>

using platform::ui::Color;
using platform::ui::Label;
using platform::ui::Rect;
using platform::ui::View;

std::shared_ptr<EditorProgressOverlay> EditorProgressOverlay::initWithView(
    const platform::ui::ViewPtr& view) {
  // The size is taken from the host's bounds once, so the host needs its final size before this
  // call.
  auto overlay = std::make_shared<EditorProgressOverlay>(view->bounds());
  overlay->setHidden(true);
  view->addSubview(overlay);
  return overlay;
}

EditorProgressOverlay::EditorProgressOverlay(const Rect& frame) : View(frame) {
  setBackgroundColor(Color::blackColor().withAlpha(0.6));
  double mid = frame.height() * 0.5;
  percentLabel_ = std::make_shared<Label>(Rect(0, mid - 30, frame.width(), 30));
  percentLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Medium", 24));
  percentLabel_->setTextColor(Color::whiteColor());
  percentLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  processLabel_ = std::make_shared<Label>(Rect(0, mid + 4, frame.width(), 20));
  processLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Light", 14));
  processLabel_->setTextColor(Color::whiteColor());
  processLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  addSubview(percentLabel_);
  addSubview(processLabel_);
  setProgress(0);
}

void EditorProgressOverlay::show() {
  // Views added to the host after the overlay would otherwise lie above it.
  if (auto parent = superview()) parent->bringSubviewToFront(shared_from_this());
  // A finished fade-out leaves alpha at 0, so it has to be restored before the overlay can be seen
  // again.
  setAlpha(1);
  setHidden(false);
}

void EditorProgressOverlay::hide() { setHidden(true); }

void EditorProgressOverlay::showAnimatedWithTimeInterval(double seconds) {
  setAlpha(0);
  show();
  View::animate(seconds, [this] { setAlpha(1); });
}

void EditorProgressOverlay::hideAnimatedWithTimeInterval(double seconds) {
  std::weak_ptr<View> weak = weak_from_this();
  View::animate(
      seconds, [this] { setAlpha(0); },
      [weak](bool) {
        // A show() during the fade puts alpha back to 1, and this check then keeps the old
        // completion from hiding it.
        if (auto self = weak.lock(); self && self->alpha() == 0) self->setHidden(true);
      });
}

void EditorProgressOverlay::setProgress(int percent) {
  // Out-of-range values are pinned, so 120 is stored and shown as 100.
  progress_ = std::clamp(percent, 0, 100);
  percentLabel_->setText(std::to_string(progress_) + " %");
}
