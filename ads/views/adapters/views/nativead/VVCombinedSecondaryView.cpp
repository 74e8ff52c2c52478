/*
 * Lays out a title with a second line under it, either stars or a social sentence. The choice
 * comes from a stored switch or, without one, from the ad. createView() makes the lines and
 * records the choice it used; updateView() compares that record with the current choice, rebuilds
 * on a difference, then fills and places the lines. The setters for ad, switches, frame and bounds
 * end in updateView(), which does nothing unless they report a real change.
 */
#include "ads/views/adapters/views/nativead/VVCombinedSecondaryView.h"

#include <algorithm>

#include "platform/graphics/TextLayout.h"

using platform::graphics::Font;
using platform::ui::Rect;

// Only switches that the attributes really set are copied; the others stay empty and leave the
// choice to the ad. Ad and attributes are held weakly, so the caller must keep them alive.
VVCombinedSecondaryView::VVCombinedSecondaryView(
    const Rect& frame, std::shared_ptr<VVNativeAd> nativeAd,
    std::shared_ptr<VVNativeAdViewAttributes> attributes)
    : View(frame), nativeAd_(nativeAd), attributes_(attributes) {
  setClipsToBounds(true);
  if (attributes) {
    if (attributes->ratingEnabled()) ratingEnabledInternal_ = *attributes->ratingEnabled();
    if (attributes->socialContextEnabled())
      socialContextEnabledInternal_ = *attributes->socialContextEnabled();
  }
}

std::shared_ptr<VVCombinedSecondaryView> VVCombinedSecondaryView::make(
    const Rect& frame, std::shared_ptr<VVNativeAd> nativeAd,
    std::shared_ptr<VVNativeAdViewAttributes> attributes) {
  auto view =
      std::make_shared<VVCombinedSecondaryView>(frame, std::move(nativeAd), std::move(attributes));
  view->createView();
  return view;
}

// A stored switch wins even over the ad's rating. Without one, 3.5 is enough and 3.4 is not, and
// an ad that is gone counts as off.
bool VVCombinedSecondaryView::isRatingEnabled() const {
  if (ratingEnabledInternal_) return *ratingEnabledInternal_;
  auto ad = nativeAd();
  return ad && ad->starRating().value >= 3.5f;
}

bool VVCombinedSecondaryView::isSocialContextEnabled() const {
  if (socialContextEnabledInternal_) return *socialContextEnabledInternal_;
  auto ad = nativeAd();
  return ad && !ad->socialContext().value_or("").empty();
}

void VVCombinedSecondaryView::setRatingEnabled(bool enabled) {
  const bool changed = enabled != ratingEnabledInternal_.value_or(false);
  ratingEnabledInternal_ = enabled;
  updateView(changed);
}

void VVCombinedSecondaryView::setSocialContextEnabled(bool enabled) {
  const bool changed = enabled != socialContextEnabledInternal_.value_or(false);
  socialContextEnabledInternal_ = enabled;
  updateView(changed);
}

void VVCombinedSecondaryView::setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd) {
  const bool changed = nativeAd != this->nativeAd();
  nativeAd_ = nativeAd;
  updateView(changed);
}

void VVCombinedSecondaryView::setFrame(const Rect& frame) {
  // Compared before the base class stores the new frame, since afterwards the old one is lost. An
  // empty frame is stored but not laid out.
  const bool changed = frame != View::frame() && !frame.isEmpty();
  View::setFrame(frame);
  updateView(changed);
}

void VVCombinedSecondaryView::setBounds(const Rect& bounds) {
  const bool changed = bounds != View::bounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  updateView(changed);
}

void VVCombinedSecondaryView::createView() {
  // Recorded first, as updateView() relies on these two values to tell whether the lines still fit
  // the choice.
  socialContextEnabledLast_ = isSocialContextEnabled();
  ratingEnabledLast_ = isRatingEnabled();
  auto a = attributes();
  auto ad = nativeAd();

  auto title = std::make_shared<platform::ui::Label>();
  title->setFont(Font::boldSystemFont(14));
  title->setNumberOfLines(kTitleLines);
  if (a && a->titleColor()) title->setTextColor(*a->titleColor());
  if (a && a->titleFont()) title->setFont(*a->titleFont());
  addSubview(title);
  titleLabel_ = title;

  const bool rating = ratingEnabledLast_, social = socialContextEnabledLast_;
  if (rating) {
    auto stars =
        std::make_shared<VVAdStarRatingView>(Rect(), ad ? ad->starRating() : VVAdStarRating{});
    if (a && a->starRatingPrimaryColor()) stars->setPrimaryColor(*a->starRatingPrimaryColor());
    if (a && a->starRatingSecondaryColor())
      stars->setSecondaryColor(*a->starRatingSecondaryColor());
    addSubview(stars);
    starRatingView_ = stars;
  }
  // With stars off the label is made even when the social choice is off too. With both on, both
  // views exist, but the layout gives the row to the stars and leaves the label without text or
  // frame.
  if (!rating || social) {
    auto line = std::make_shared<platform::ui::Label>();
    line->setAdjustsFontSizeToFitWidth(true);
    line->setMinimumScaleFactor(0.9);
    line->setFont(Font::systemFont(9));
    line->setLineBreakMode(platform::graphics::LineBreakMode::TruncateTail);
    if (a && a->descriptionColor()) line->setTextColor(*a->descriptionColor());
    if (a && a->descriptionFont()) line->setFont(*a->descriptionFont());
    addSubview(line);
    socialContextLabel_ = line;
  }
}

// The views are held weakly, so each is locked while it is taken out of the parent. Clearing the
// pointers keeps an old line from being found again if someone else still holds it.
void VVCombinedSecondaryView::resetView() {
  if (auto v = titleLabel_.lock()) v->removeFromSuperview();
  if (auto v = socialContextLabel_.lock()) v->removeFromSuperview();
  if (auto v = starRatingView_.lock()) v->removeFromSuperview();
  titleLabel_.reset();
  socialContextLabel_.reset();
  starRatingView_.reset();
}

void VVCombinedSecondaryView::updateView(bool changed) {
  if (!changed) return;
  // Catches a choice changed by a switch or by a new ad. Going from a rating of 3.0 to 4.5 with no
  // switch set, for example, swaps the label for stars.
  if (isSocialContextEnabled() != socialContextEnabledLast_ ||
      isRatingEnabled() != ratingEnabledLast_) {
    resetView();
    createView();
  }
  const Rect b = bounds();
  const float w = static_cast<float>(b.width()), h = static_cast<float>(b.height());
  const float upperHeight = h / 2;
  auto ad = nativeAd();

  auto title = titleLabel();
  float offset = 0;
  if (title) {
    // The title is measured at the width it is drawn at, so its frame holds every line it shows
    // and the line below starts under it; a title whose lines the upper half cannot hold keeps
    // to one line, cut at the end.
    title->setFrame(Rect(0, 0, w, 0));
    title->setText(ad ? ad->title().value_or("") : "");
    title->setNumberOfLines(kTitleLines);
    title->sizeToFit();
    if (title->frame().height() > upperHeight) {
      title->setNumberOfLines(1);
      title->sizeToFit();
    }
    // Pushes the title down onto the middle line. In a view 60 high, a title of 17 gets an offset
    // of 13 and ends at 30; a spacing of 4 makes that 9 and 26. The floor of 0 keeps a tall title
    // from starting above the view.
    offset = std::max(
        0.0f, upperHeight - static_cast<float>(title->frame().height()) - additionalYSpacing_);
    Rect t = title->frame();
    t.origin.y += offset;
    // Fitting may have narrowed the label, so it gets the full width back.
    t.size.width = w;
    title->setFrame(t);
  }
  const Rect t = title ? title->frame() : Rect();

  if (auto stars = starRatingView()) {
    stars->setRating(ad ? ad->starRating() : VVAdStarRating{});
    // The spacing lifts the stars by as much as the title, so the two still meet. At a height of
    // 60 the row is 12 high, or 24 for the full rating view, and the star size follows from that
    // height.
    stars->setFrame(Rect(0, h / 2 - additionalYSpacing_, w, h / 2 / 5 * (fullRatingView_ ? 4 : 2)));
  } else if (auto line = socialContextLabel()) {
    Rect r;
    const auto social = ad ? ad->socialContext() : std::nullopt;
    if (social && !b.isEmpty()) {
      auto a = attributes();
      platform::graphics::TextStyle style;
      style.font = a && a->descriptionFont() ? *a->descriptionFont()
                                             : Font::systemFont(Font::smallSystemFontSize());
      style.numberOfLines = 1;
      style.lineBreakMode = platform::graphics::LineBreakMode::TruncateTail;
      const auto size = platform::graphics::measureText(*social, style, w);
      r.size = {std::min<double>(size.width, w), size.height};
    }
    r.origin.y += t.y() + t.height();
    r.size.width = w;
    const float bottom = static_cast<float>(r.maxY());
    const float room = h - (static_cast<float>(t.maxY()) + offset);
    r.size.height = bottom > room ? room : (bottom < 0 ? 0 : bottom);
    line->setText(social.value_or(""));
    line->setFrame(r);
    line->sizeToFit();
    // A second line is allowed only if the text as first fitted ends inside the view; the label is
    // then fitted again under the new limit.
    line->setNumberOfLines(line->frame().maxY() <= h ? 2 : 1);
    line->sizeToFit();
    Rect fitted = line->frame();
    fitted.size.width = w;
    // The negative inset adds 5 above and below, and the shift brings the top back. A label at y
    // 30 and 11 high thus stays at 30 and becomes 21 high.
    fitted = fitted.insetBy(0, -5);
    fitted.origin.y += 5;
    line->setFrame(fitted);
  }
}

// Adds up the title's top and the heights of the lines that exist. In a 200 x 60 view with a title
// 17 high at y 13 and stars 12 high, y is 42 and a strip of 200 x 18 is left.
Rect VVCombinedSecondaryView::spareSpace() const {
  auto title = titleLabel();
  auto line = socialContextLabel();
  auto stars = starRatingView();
  const Rect t = title ? title->frame() : Rect();
  const double y = t.y() + (title ? title->bounds().height() : 0) +
                   (line ? line->bounds().height() : 0) + (stars ? stars->bounds().height() : 0);
  return Rect(t.x(), y, frame().width(), bounds().height() - y);
}
