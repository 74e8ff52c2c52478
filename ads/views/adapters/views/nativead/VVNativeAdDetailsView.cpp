/*
 * Arranges the icon, body view, button and optional body text in one row. The setters store their
 * value and pass on to updateView whether it counts as a change; updateView builds the parts if
 * there are none yet, then derives every frame afresh from the bounds. The parts are held weakly
 * and live through the view hierarchy, so each accessor may return null and is checked before use.
 * The ad and attributes are weak too, so their owner must keep them alive.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdDetailsView.h"

#include <cmath>

#include "ads/core/util/VVDevice.h"
#include "ads/views/adapters/views/nativead/VVNativeAdHeaderView.h"

using platform::graphics::Font;
using platform::ui::Rect;

namespace {

// Inset like the platform's rectangles: one left with no room is the null rectangle, which
// shows nothing.
Rect insetOrNull(const Rect& r, double dx, double dy) {
  // A slot 10 wide inset by 7 on both sides would be -4 wide and becomes the null rectangle; one
  // left with exactly 0 is kept as it is.
  const Rect inset = r.insetBy(dx, dy);
  return inset.width() < 0 || inset.height() < 0 ? Rect() : inset;
}

}  // namespace

std::shared_ptr<VVNativeAdDetailsView> VVNativeAdDetailsView::make(
    const Rect& frame, const std::shared_ptr<VVNativeAd>& nativeAd,
    const std::shared_ptr<VVNativeAdViewAttributes>& attributes) {
  auto view = std::make_shared<VVNativeAdDetailsView>(frame);
  view->setClipsToBounds(true);
  view->nativeAd_ = nativeAd;
  view->attributes_ = attributes;
  view->reinitializeView();
  return view;
}

void VVNativeAdDetailsView::reinitializeView() {
  resetView();
  createView();
  updateView(true);
}

void VVNativeAdDetailsView::setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd) {
  // Compared before the new ad is stored. An ad that has since been destroyed reads as null here,
  // so any live ad then counts as a change.
  const bool changed = nativeAd != this->nativeAd();
  nativeAd_ = nativeAd;
  updateView(changed);
}

void VVNativeAdDetailsView::setAttributes(
    const std::shared_ptr<VVNativeAdViewAttributes>& attributes) {
  const bool changed = attributes != this->attributes();
  attributes_ = attributes;
  updateView(changed);
}

void VVNativeAdDetailsView::setBodyTextEnabled(bool enabled) {
  bodyTextEnabled_ = enabled;
  updateView(true);
}

void VVNativeAdDetailsView::setFrame(const Rect& frame) {
  // Must be worked out before the base call overwrites the old frame. An empty frame is stored but
  // lays nothing out, so the parts keep their last places.
  const bool changed = frame != View::frame() && !frame.isEmpty();
  View::setFrame(frame);
  updateView(changed);
}

void VVNativeAdDetailsView::setBounds(const Rect& bounds) {
  const bool changed = bounds != View::bounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  updateView(changed);
}

bool VVNativeAdDetailsView::pointInside(platform::ui::Point point) const {
  return !VVNativeAdBandPointIsOverBadgeOrCover(*this, point);
}

void VVNativeAdDetailsView::createView() {
  auto icon = std::make_shared<platform::ui::ImageView>();
  icon->setClipsToBounds(true);
  icon->setUserInteractionEnabled(true);
  addSubview(icon);
  // Only a weak reference is kept, so addSubview has to come first, while the local still owns the
  // icon. The same holds for the other parts.
  icon_ = icon;

  auto body = VVAdBodyView::make(Rect(), nativeAd(), attributes());
  body->setAnimationEnabled(true);
  addSubview(body);
  bodyView_ = body;

  auto text = std::make_shared<platform::ui::Label>();
  text->setFont(Font::systemFont(10));
  text->setAdjustsFontSizeToFitWidth(true);
  text->setMinimumScaleFactor(0.5);
  text->setNumberOfLines(3);
  addSubview(text);
  bodyLabel_ = text;

  auto button = std::make_shared<platform::ui::Button>(platform::ui::Button::Type::System);
  button->titleLabel()->setTextAlignment(platform::graphics::TextAlignment::Center);
  button->titleLabel()->setLineBreakMode(platform::graphics::LineBreakMode::WordWrap);
  button->titleLabel()->setNumberOfLines(2);
  button->setTitleEdgeInsets(platform::ui::EdgeInsets{0, 6, 0, 6});
  addSubview(button);
  // A placeholder until updateView puts in the ad's call to action, or clears the title when there
  // is none.
  if (button->titleForState(platform::ui::kControlStateNormal).value_or("").empty()) {
    button->setTitle("Loading...");
  }
  button_ = button;
  loaded_ = true;
}

void VVNativeAdDetailsView::resetView() {
  if (auto v = icon_.lock()) v->removeFromSuperview();
  if (auto v = bodyView_.lock()) v->removeFromSuperview();
  if (auto v = button_.lock()) v->removeFromSuperview();
  icon_.reset();
  bodyView_.reset();
  button_.reset();
}

bool VVNativeAdDetailsView::isCompact() const {
  // The width is narrowed to float before the comparison, so 260.00001 rounds to 260 and still
  // counts as compact.
  return static_cast<float>(bounds().width()) <= kCompactWidth || VVDevice::deviceModel() <= 7;
}

// The order matters: slots first, then the button and body view, then the text that goes into the
// space the body view leaves, and last the compact shifts, which overwrite positions set before
// them.
void VVNativeAdDetailsView::updateView(bool changed) {
  if (!changed) return;
  if (!loaded_) createView();
  const Rect b = bounds();
  const float x = static_cast<float>(b.x()), y = static_cast<float>(b.y());
  const float w = static_cast<float>(b.width()), h = static_cast<float>(b.height());
  auto ad = nativeAd();
  const bool compact = isCompact();

  Rect iconSlot, bodySlot, buttonSlot;
  // A 320 by 100 row gives the icon 0 to 80, the body view 80 to 240 and the button 240 to 320. In
  // a compact row the icon slot stays empty, and the inset below turns it into the null rectangle,
  // which hides the icon.
  if (!compact) {
    iconSlot = Rect(x, y, w / 4, h);
    bodySlot = Rect(x, y, w / 2, h).offsetBy(iconSlot.x() + iconSlot.width(), 0);
    buttonSlot = Rect(x, y, w / 4, h);
  } else {
    bodySlot = Rect(x, y, w / 2, h);
    buttonSlot = Rect(x, y, w / 2, h);
  }
  buttonSlot = buttonSlot.offsetBy(bodySlot.x() + bodySlot.width(), 0);
  iconSlot = insetOrNull(iconSlot, 7, 7);
  buttonSlot = insetOrNull(buttonSlot, 5, 25);
  // Cuts the slot to a centred square: 66 by 86 at y 7 becomes 66 by 66 at y 17.
  if (iconSlot.width() < iconSlot.height()) {
    iconSlot.origin.y += (iconSlot.height() - iconSlot.width()) / 2;
    iconSlot.size.height = iconSlot.width();
  } else if (iconSlot.width() > iconSlot.height()) {
    iconSlot.origin.x += (iconSlot.width() - iconSlot.height()) / 2;
    iconSlot.size.width = iconSlot.height();
  }
  // Makes the button slot a quarter taller around its centre: 50 high at y 25 grows by 12.5 to
  // 62.5 at y 18.75.
  const float grow = static_cast<float>(buttonSlot.height()) * 1.25f -
                     static_cast<float>(buttonSlot.height());
  buttonSlot.origin.y -= grow / 2;
  buttonSlot.size.height += grow;

  if (auto icon = iconImageView()) icon->setFrame(iconSlot);
  Rect bodyFrame = bodySlot;
  bodyFrame.size.width -= 7;
  auto body = bodyView();
  if (body) {
    body->setFrame(bodyFrame);
    body->sizeToFit();
    body->setNativeAd(ad);
  }
  auto button = callToActionButton();
  if (button) {
    button->setFrame(buttonSlot);
    const auto callToAction = ad ? ad->callToAction() : std::nullopt;
    // Compares optionals, so a missing call to action differs from an empty one and clears the
    // title.
    if (button->titleForState(platform::ui::kControlStateNormal) != callToAction) {
      button->setTitle(callToAction);
    }
    button->sizeToFit();
    // Fitting keeps the slot's origin, so half of the spare height is added to centre the button.
    // The negative inset then adds 6 points on each side and 5 above and below, which leaves the
    // centre where it was.
    Rect fitted = button->frame();
    fitted.origin.y += (buttonSlot.height() - fitted.height()) / 2;
    button->setFrame(fitted.insetBy(-6, -5));
  }
  // Undoes the sizeToFit above, so that the body view ends up with its whole slot and not its
  // fitted size.
  if (body) {
    body->setFrame(bodyFrame);
    body->setNativeAd(ad);
  }

  auto text = bodyLabel();
  if (text) {
    if (!bodyTextEnabled_) {
      text->setFrame(Rect());
    } else if (body) {
      // The label is a sibling of the body view, not its child, so the spare space has to be
      // converted to this view's coordinates. It is read only after the body view has its final
      // slot and ad.
      text->setFrame(body->convertRectTo(body->spareSpace(), this));
      text->setText(ad ? ad->body().value_or("") : "");
      text->sizeToFit();
      const float labelHeight = static_cast<float>(text->bounds().height());
      // A label 24 high asks for 12 points of extra spacing, or 8 if it is taller than the body
      // view.
      body->setAdditionalYSpacing(text->frame().height() > body->frame().height()
                                      ? labelHeight / 3
                                      : labelHeight / 2);
    }
  }

  if (compact) {
    if (button) {
      Rect r = button->frame();
      r.origin.x = w - r.width() - kCompactMargin;
      button->setFrame(r);
    }
    if (body) {
      Rect r = body->frame().offsetBy(kCompactMargin, 0);
      // The 30 is three margins of 10: left of the body view, between it and the button, and right
      // of the button. With a width of 260 and a button 70 wide, the body view runs from 10 to 170
      // and the button starts at 180.
      r.size.width = w - (button ? button->frame().width() : 0) - 30;
      body->setFrame(r);
    }
    // Comes after the body view's shift because it copies the new x and width.
    if (text && body) {
      Rect r = text->frame();
      r.origin.x = body->frame().x();
      r.size.width = body->frame().width();
      text->setFrame(r);
    }
  }
}
