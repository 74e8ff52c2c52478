/*
 * Shows an ad's text as two panels that take turns in one clipped area: the combined title, rating
 * and social context view in the first, the body text in the second. A repeating timer, started
 * when the view enters a window, slides one panel out and the other in. Setters that affect layout
 * store their value and pass a changed flag to updateView, which lays out both panels again when
 * it is true. Calls about the title, rating or social context are forwarded to the combined view,
 * and without one the getters give null, false or an empty rectangle.
 */
#include "ads/views/adapters/views/nativead/VVAdBodyView.h"

#include <cmath>

using platform::graphics::Font;
using platform::ui::Rect;
using platform::ui::ViewPtr;

std::shared_ptr<VVAdBodyView> VVAdBodyView::make(
    const Rect& frame, const std::shared_ptr<VVNativeAd>& nativeAd,
    const std::shared_ptr<VVNativeAdViewAttributes>& attributes) {
  // The constructor is given just the frame; the panels exist once build has run, so both steps
  // belong together.
  auto view = std::make_shared<VVAdBodyView>(frame);
  view->build(nativeAd, attributes);
  return view;
}

VVAdBodyView::~VVAdBodyView() {
  if (rotationTimer_) rotationTimer_->invalidate();
  rotationTimer_.reset();
}

void VVAdBodyView::build(const std::shared_ptr<VVNativeAd>& nativeAd,
                         const std::shared_ptr<VVNativeAdViewAttributes>& attributes) {
  // Cuts off whatever part of a panel lies outside this view while it slides or is parked.
  setClipsToBounds(true);
  nativeAd_ = nativeAd;
  attributes_ = attributes;
  // Has to run before the combined view is framed below, since that frame starts at miscMargin_.
  calculateValues();

  auto first = std::make_shared<platform::ui::View>(normalFrame());
  auto second = std::make_shared<platform::ui::View>(offscreenFrame());
  addSubview(first);
  addSubview(second);
  firstContainer_ = first;
  secondContainer_ = second;

  auto body = std::make_shared<platform::ui::Label>(bounds());
  body->setText(nativeAd ? nativeAd->body().value_or("") : "");
  body->setFont(Font::systemFont(9));
  body->setAdjustsFontSizeToFitWidth(true);
  // Long text may shrink from 9 points to 8.1 at the least.
  body->setMinimumScaleFactor(0.9);
  body->setNumberOfLines(3);
  second->addSubview(body);
  descriptionLabel_ = body;

  const Rect b = bounds();
  auto combined = VVCombinedSecondaryView::make(Rect(0, miscMargin_, b.width(), b.height()),
                                                nativeAd, attributes);
  first->addSubview(combined);
  secondaryCombinedView_ = combined;
}

void VVAdBodyView::setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd) {
  // Compared by pointer before the member is overwritten. Setting the same ad again skips the
  // layout but still refreshes the texts.
  const bool changed = nativeAd != this->nativeAd();
  nativeAd_ = nativeAd;
  updateView(changed);
  if (auto label = descriptionLabel()) updateBodyTitle(*label);
  if (auto combined = secondaryCombinedView()) combined->setNativeAd(nativeAd);
}

void VVAdBodyView::updateBodyTitle(platform::ui::Label& label) {
  auto ad = nativeAd();
  label.setText(ad ? ad->body().value_or("") : "");
}

std::shared_ptr<platform::ui::Label> VVAdBodyView::titleLabel() const {
  auto combined = secondaryCombinedView();
  return combined ? combined->titleLabel() : nullptr;
}

std::shared_ptr<VVAdStarRatingView> VVAdBodyView::starRatingView() const {
  auto combined = secondaryCombinedView();
  return combined ? combined->starRatingView() : nullptr;
}

std::shared_ptr<platform::ui::Label> VVAdBodyView::socialContextLabel() const {
  auto combined = secondaryCombinedView();
  return combined ? combined->socialContextLabel() : nullptr;
}

bool VVAdBodyView::isRatingEnabled() const {
  auto combined = secondaryCombinedView();
  return combined && combined->isRatingEnabled();
}

void VVAdBodyView::setRatingEnabled(bool enabled) {
  if (auto combined = secondaryCombinedView()) combined->setRatingEnabled(enabled);
}

bool VVAdBodyView::isSocialContextEnabled() const {
  auto combined = secondaryCombinedView();
  return combined && combined->isSocialContextEnabled();
}

void VVAdBodyView::setSocialContextEnabled(bool enabled) {
  // Without a combined view the value is dropped, not kept for later, unlike the spacing and full
  // rating settings, which are stored here and handed on by updateView.
  if (auto combined = secondaryCombinedView()) combined->setSocialContextEnabled(enabled);
}

void VVAdBodyView::setAdditionalYSpacing(float spacing) {
  const bool changed = spacing != additionalYSpacing_;
  additionalYSpacing_ = spacing;
  updateView(changed);
}

void VVAdBodyView::setFullRatingView(bool full) {
  const bool changed = full != fullRatingView_;
  fullRatingView_ = full;
  updateView(changed);
}

Rect VVAdBodyView::spareSpace() const {
  auto combined = secondaryCombinedView();
  return combined ? combined->spareSpace() : Rect();
}

// Takes the summed heights of the title, social context and rating views, counting a missing one
// as zero: 20, 12 and 10 give 42. The body text is not measured. The top moves to 0, and going
// through setFrame lays the panels out again for the new height.
void VVAdBodyView::sizeToFit() {
  double height = 0;
  if (auto v = titleLabel()) height += v->frame().height();
  if (auto v = socialContextLabel()) height += v->frame().height();
  if (auto v = starRatingView()) height += v->frame().height();
  const Rect f = frame();
  setFrame(Rect(f.x(), 0, f.width(), height));
}

void VVAdBodyView::calculateValues() {
  // The title's slot is a third of the height, so 30 in a view 90 high.
  titleHeight_ = static_cast<float>(bounds().height()) / 3;
  miscMargin_ = 0;
}

void VVAdBodyView::setFrame(const Rect& frame) {
  // Must be compared before the base class stores the new frame. An empty frame is still applied,
  // but the panels keep their last layout.
  const bool changed = frame != View::frame() && !frame.isEmpty();
  View::setFrame(frame);
  updateView(changed);
}

void VVAdBodyView::setBounds(const Rect& bounds) {
  const bool changed = bounds != View::bounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  updateView(changed);
}

void VVAdBodyView::updateView(bool changed) {
  if (!changed) return;
  calculateValues();
  auto first = firstContainerView();
  if (first) first->setFrame(normalFrame());
  if (auto second = secondContainerView()) second->setFrame(offscreenFrame());
  if (auto body = descriptionLabel()) body->setFrame(bounds());

  const float width = static_cast<float>(bounds().width());
  if (auto title = titleLabel()) {
    title->setFrame(Rect(0, miscMargin_, width, titleHeight_));
    // Shrinks the title to its text, then moves it down by one and a half times the gap to the
    // slot's bottom. With a slot ending at 30 and a title ending at 20, the gap is 10 and the
    // title moves down 15.
    title->sizeToFit();
    const float slotBottom = miscMargin_ + titleHeight_;
    const float d = std::fabs(slotBottom - static_cast<float>(title->frame().maxY()));
    title->setFrame(title->frame().offsetBy(0, d * 2 * 0.75f));
  }
  auto combined = secondaryCombinedView();
  if (combined && first) combined->setFrame(first->bounds());
  if (combined) {
    combined->setAdditionalYSpacing(additionalYSpacing_);
    combined->setFullRatingView(fullRatingView_);
  }
}

void VVAdBodyView::willMoveToWindow(platform::ui::Window* window) {
  View::willMoveToWindow(window);
  if (!window) return;
  // Moving straight to another window replaces the timer, so two never turn the panels at once.
  if (rotationTimer_) rotationTimer_->invalidate();
  // The view owns the timer, so a strong pointer in its callback would form a cycle and keep the
  // view alive.
  std::weak_ptr<View> weak = weak_from_this();
  rotationTimer_ = VVTimer::scheduledTimerWithTimeInterval(kRotationInterval, true, [weak] {
    if (auto self = weak.lock()) static_cast<VVAdBodyView&>(*self).rotate();
  });
}

void VVAdBodyView::rotate() {
  // Turning back does not depend on animationEnabled_: if it is switched off while the body text
  // shows, the next tick returns to the first panel and rotation rests there.
  if (rotated_) {
    animateRotationWithCurrentView(secondContainerView(), firstContainerView());
    rotated_ = false;
  } else if (animationEnabled_) {
    animateRotationWithCurrentView(firstContainerView(), secondContainerView());
    rotated_ = true;
  }
}

void VVAdBodyView::animateRotationWithCurrentView(const ViewPtr& current, const ViewPtr& other) {
  using namespace platform::ui;
  const Rect up = animationFrame(), normal = normalFrame(), below = offscreenFrame();
  View::animate(
      kRotationDuration, 0,
      kAnimationOptionBeginFromCurrentState | kAnimationOptionAllowAnimatedContent,
      [&] {
        if (current) current->setFrame(up);
        if (other) other->setFrame(normal);
      },
      [weakCurrent = std::weak_ptr<View>(current), below](bool) {
        if (auto panel = weakCurrent.lock()) panel->setFrame(below);
      });
}
