/*
 * Slides a label between two frames and hides it once it is away. show() and hide() update
 * isActive_ and tell the delegate before the animation starts, so the delegate hears of the change
 * ahead of the movement. A touch goes through hide() too, if hideOnTouch_ is set.
 */
#include "app/widgets/NoInternetView.h"

using platform::ui::Color;
using platform::ui::Rect;

NoInternetView::NoInternetView(const Rect& frame) : Label(frame) {
  setUserInteractionEnabled(true);
  frameForShow_ = frame;
  frameForHide_ = Rect(frame.origin.x, 0, frame.width(), frame.height());
  appearanceDuration_ = 0.5;
  setBackgroundColor(Color::rgba255(142, 142, 147));
  setTextAlignment(platform::ui::TextAlignment::Center);
  setTextColor(Color::whiteColor());
  setFont(platform::ui::Font::named("HelveticaNeue-Regular", 12));
}

void NoInternetView::show() {
  setHidden(false);
  isActive_ = true;
  if (auto d = delegate_.lock()) d->noInternetViewOpened();
  animate(appearanceDuration_, [this] { setFrame(frameForShow_); });
}

void NoInternetView::hide() {
  isActive_ = false;
  if (auto d = delegate_.lock()) d->noInternetViewClosed();
  // The completion runs after the slide, when the strip may already be gone, so it holds only a
  // weak reference.
  std::weak_ptr<View> weak = weak_from_this();
  animate(
      appearanceDuration_, [this] { setFrame(frameForHide_); },
      [weak](bool) {
        // A show() while the strip slid away keeps it visible.
        auto self = std::static_pointer_cast<NoInternetView>(weak.lock());
        if (self && !self->isActive_) self->setHidden(true);
      });
}

void NoInternetView::touchesBegan(const std::vector<platform::ui::Touch>& touches) {
  if (hideOnTouch_) hide();
}
