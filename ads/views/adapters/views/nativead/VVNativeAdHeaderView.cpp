/*
 * Shows an ad's subtitle and body text in two stacked labels, and holds the touch test that the
 * template bands share. Fonts and colours are read when the labels are built, texts and frames on
 * every updateView that reports a change. A new ad or a real change of geometry goes through
 * reinitializeView, which drops both labels, builds them and lays them out. The touch test looks
 * at the band's superview and works without any state of the band's own.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdHeaderView.h"

#include <algorithm>

#include "ads/views/adapters/views/nativead/VVNativeAdView.h"

using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Rect;

// Stores weak references only, so the caller must keep the ad and attributes alive. No label is
// built here; that waits for the first layout.
VVNativeAdHeaderView::VVNativeAdHeaderView(const Rect& frame, std::shared_ptr<VVNativeAd> nativeAd,
                                           std::shared_ptr<VVNativeAdViewAttributes> attributes)
    : View(frame), nativeAd_(nativeAd), attributes_(attributes) {
  setClipsToBounds(true);
}

void VVNativeAdHeaderView::reinitializeView() {
  resetView();
  createView();
  updateView(true);
}

void VVNativeAdHeaderView::setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd) {
  nativeAd_ = nativeAd;
  reinitializeView();
}

void VVNativeAdHeaderView::setAttributes(
    const std::shared_ptr<VVNativeAdViewAttributes>& attributes) {
  attributes_ = attributes;
  updateView(true);
}

void VVNativeAdHeaderView::setFrame(const Rect& frame) {
  // Taken before the base call replaces the old frame. An empty frame is stored, but the labels
  // stay as they were.
  const bool changed = frame != View::frame() && !frame.isEmpty();
  View::setFrame(frame);
  if (changed) reinitializeView();
}

void VVNativeAdHeaderView::setBounds(const Rect& bounds) {
  const bool changed = bounds != View::bounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  if (changed) reinitializeView();
}

void VVNativeAdHeaderView::createView() {
  auto a = attributes();
  if (auto old = title_.lock()) old->removeFromSuperview();
  auto title = std::make_shared<platform::ui::Label>(Rect());
  // Each value falls back on its own, so attributes with a colour but no font still get the
  // default font.
  title->setFont(a && a->titleFont() ? *a->titleFont()
                                     : Font::boldSystemFont(Font::systemFontSize()));
  title->setTextColor(a && a->titleColor() ? *a->titleColor() : Color::blackColor());
  addSubview(title);
  title_ = title;

  if (auto old = body_.lock()) old->removeFromSuperview();
  auto body = std::make_shared<platform::ui::Label>(Rect());
  body->setFont(a && a->descriptionFont() ? *a->descriptionFont()
                                          : Font::systemFont(Font::systemFontSize()));
  body->setTextColor(a && a->descriptionColor() ? *a->descriptionColor() : Color::blackColor());
  addSubview(body);
  body_ = body;
  loaded_ = true;
}

void VVNativeAdHeaderView::resetView() {
  if (auto v = title_.lock()) v->removeFromSuperview();
  title_.reset();
  if (auto v = body_.lock()) v->removeFromSuperview();
  body_.reset();
}

void VVNativeAdHeaderView::updateView(bool changed) {
  if (!changed) return;
  if (!loaded_) createView();
  auto ad = nativeAd();
  auto title = headerTitleLabel(), body = headerBodyLabel();
  if (title) title->setText(ad ? ad->subtitle().value_or("") : "");
  if (body) body->setText(ad ? ad->body().value_or("") : "");
  const float w = static_cast<float>(bounds().width()), h = static_cast<float>(bounds().height());
  // The margin is a sixth of the shorter side, so with 2m at most h / 3 the title's height, 3h / 5
  // - 2m, cannot turn negative.
  const float m = std::min(w / 6, h / 6);
  // For 320 by 100, m is 16.67: the title runs from 16.67 to 43.33, and the body from there to
  // 83.33, which makes it 40 high.
  const Rect titleFrame(m, m, w - 2 * m, h / 5 * 3 - 2 * m);
  if (title) title->setFrame(titleFrame);
  const float titleBottom = static_cast<float>(titleFrame.y() + titleFrame.height());
  if (body) body->setFrame(Rect(m, titleBottom, w - 2 * m, h - titleBottom - m));
}

bool VVNativeAdHeaderView::pointInside(platform::ui::Point point) const {
  return !VVNativeAdBandPointIsOverBadgeOrCover(*this, point);
}

bool VVNativeAdBandPointIsOverBadgeOrCover(const platform::ui::View& band,
                                          platform::ui::Point point) {
  // Only the direct superview counts; a band nested deeper is treated as outside an ad view.
  const auto* adView = dynamic_cast<const VVNativeAdView*>(band.superviewPointer());
  if (!adView) return false;
  // The badge and cover may sit under different parents, so window coordinates, asked for with a
  // null target, are the common ground.
  const platform::ui::Point inWindow = band.convertPointTo(point, nullptr);
  auto covers = [&](const platform::ui::View* part) {
    if (!part) return false;
    const platform::ui::View* parent = part->superviewPointer();
    // A frame is given in its parent's coordinates, so the parent converts it; a part without a
    // parent is compared as it stands.
    const Rect r = parent ? parent->convertRectTo(part->frame(), nullptr) : part->frame();
    return r.contains(inWindow);
  };
  return covers(adView->sponsoredView().get()) || covers(adView->coverImageView().get());
}
