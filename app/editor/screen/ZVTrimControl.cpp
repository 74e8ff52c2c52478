/*
 * Turns drags, taps and scrolling on a song's waveform into a start and finish in seconds, plus a
 * playback position. The blinds' frames and the scroll offset hold the live range: updateValues()
 * reads seconds from them, and the methods that take an offset place the blinds from seconds.
 * Touching a handle zooms the wave in, pans move the blind, scrollWaveformIfNeeded() scrolls while
 * it is held at a limit, and centerControls() zooms out. Seconds must therefore be read before a
 * zoom change and the frames laid out after it.
 */
#include "app/editor/screen/ZVTrimControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/editor/screen/EditorImages.h"

using platform::ui::Color;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::PanGestureRecognizer;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::ScrollView;
using platform::ui::TapGestureRecognizer;
using platform::ui::View;

namespace {

// The margin at both ends of the wave content, in points: second 0 lies at content x = K, whatever
// the zoom.
constexpr double K = ZVTrimControl::kControlIndent;
// Positions set by the clamps below are compared with this slack.
constexpr double kSamePlace = 1e-6;

bool near(double a, double b) { return std::fabs(a - b) < kSamePlace; }

bool isActive(GestureState s) { return s == GestureState::Began || s == GestureState::Changed; }

}  // namespace

std::shared_ptr<ZVTrimControl> ZVTrimControl::create(const Rect& frame,
                                                     const std::string& resourceBundle) {
  // The views are built in a second step because that code calls shared_from_this(), which needs a
  // shared_ptr that already owns the control; in the constructor it would throw.
  auto control = std::make_shared<ZVTrimControl>(frame);
  control->prepareViewsWithResourceBundle(resourceBundle);
  return control;
}

template <class Method>
std::function<void(GestureRecognizer&)> ZVTrimControl::action(Method method) {
  // Held weakly: the recognisers hang on views the control owns, so a strong pointer would keep
  // the control alive through its own children. Once it is gone the gesture is ignored.
  std::weak_ptr<View> weak = weak_from_this();
  return [weak, method](GestureRecognizer& recognizer) {
    auto self = std::static_pointer_cast<ZVTrimControl>(weak.lock());
    if (!self) return;
    if constexpr (std::is_invocable_v<Method, ZVTrimControl*, PanGestureRecognizer&>) {
      (self.get()->*method)(static_cast<PanGestureRecognizer&>(recognizer));
    } else {
      (self.get()->*method)(recognizer);
    }
  };
}

void ZVTrimControl::prepareViewsWithResourceBundle(const std::string& bundle) {
  double width = bounds().width();
  double height = bounds().height();
  scale_ = 1.0;
  startValue_ = 0.0;
  finishValue_ = 30.0;
  panGestureEnabled_ = false;

  waveFormScroll_ = std::make_shared<ZVWaveScroll>(Rect(0, 0, width, height));
  waveFormScroll_->setShowsHorizontalScrollIndicator(false);
  waveFormScroll_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth);
  auto self = std::static_pointer_cast<ZVTrimControl>(shared_from_this());
  // This shared_ptr shares the control's reference count but points at its ScrollViewDelegate
  // part.
  waveFormScroll_->setDelegate(std::shared_ptr<ScrollViewDelegate>(self, this));
  addSubview(waveFormScroll_);
  auto waveTap = std::make_shared<TapGestureRecognizer>(action(&ZVTrimControl::greenIndicatorTap));
  waveFormScroll_->addGestureRecognizer(waveTap);

  resourceBundle_ = bundle;
  curentStartTime_ = 0;

  indicator_ = std::make_shared<ImageView>(editorImage(bundle, "Indicator"));
  indicator_->setFrame(Rect(0, 0, indicator_->frame().width(), height));
  indicator_->setUserInteractionEnabled(true);
  indicator_->setClipsToBounds(true);
  addSubview(indicator_);
  indicator_->addGestureRecognizer(
      std::make_shared<PanGestureRecognizer>(action(&ZVTrimControl::handleMiddlePan)));

  rightBlind_ =
      std::make_shared<ZVTrimBlind>(Rect(width - K, 0, K, height), bundle, ZVTrimBlind::kRight);
  rightBlind_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleLeftMargin);
  rightBlind_->setDelegate(this);
  addSubview(rightBlind_);
  rightBlind_->thumbControlView()->addGestureRecognizer(
      std::make_shared<PanGestureRecognizer>(action(&ZVTrimControl::handleRightPan)));
  rightBlind_->backgroundBlur()->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>(action(&ZVTrimControl::handleRightTap)));

  leftBlind_ = std::make_shared<ZVTrimBlind>(Rect(0, 0, K, height), bundle, ZVTrimBlind::kLeft);
  leftBlind_->setDelegate(this);
  addSubview(leftBlind_);
  leftBlind_->thumbControlView()->addGestureRecognizer(
      std::make_shared<PanGestureRecognizer>(action(&ZVTrimControl::handleLeftPan)));
  leftBlind_->backgroundBlur()->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>(action(&ZVTrimControl::handleLeftTap)));

  trimTimeLabel_ =
      std::make_shared<Label>(Rect(0, frame().y() + height * 0.5 - 20.0, kTrimLabelWidth, 14.0));
  trimTimeLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Light", 12.0));
  trimTimeLabel_->setBackgroundColor(Color::clearColor());
  trimTimeLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  addSubview(trimTimeLabel_);

  setBackgroundColor(Color::clearColor());
  updateTrimTimeLabel();
}

// Geometry ---------------------------------------------------------------------------------

double ZVTrimControl::waveWidth() const { return waveFormScroll_->contentSize().width - 2 * K; }

double ZVTrimControl::offset() const { return waveFormScroll_->contentOffset().x; }

// Guards the divisions by song length and wave width. While it is false, the gesture handlers
// return early and the range is left alone.
bool ZVTrimControl::hasGeometry() const {
  return totalSongLength_ > 0 && std::isfinite(totalSongLength_) && waveWidth() > 0;
}

// Distance from the start of the wave, margin excluded, at the current zoom: on a 1000-point wave
// of a 100 s song, 30 s is 300 points.
double ZVTrimControl::getPixelsFromSecs(double seconds) const {
  return hasGeometry() ? waveWidth() * seconds / totalSongLength_ : 0;
}

// These give content x positions, margin included, rather than widths; subtract offset() to get x
// in the control.
double ZVTrimControl::getLeftBlindWidth() const { return getPixelsFromSecs(startValue_) + K; }
double ZVTrimControl::getRightBlindWidth() const { return getPixelsFromSecs(finishValue_) + K; }
double ZVTrimControl::getMiddleBlindWidth(double seconds) const {
  return getPixelsFromSecs(seconds) + K;
}

double ZVTrimControl::getLeftBlindTrimPoint() const { return leftBlind_->frame().maxX(); }
double ZVTrimControl::getRightBlindTrimPoint() const { return rightBlind_->frame().x(); }

// Rounds by printing and parsing back, so 7.26 becomes 7.3. Both calls use the same locale, so the
// decimal mark is read as it was written.
double ZVTrimControl::roundToTenth(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return std::strtod(text, nullptr);
}

double ZVTrimControl::getStartSecs() const {
  if (!hasGeometry()) return 0;
  // Inverse of getLeftBlindWidth(): with 1000 points for 100 s, offset 200 and the edge at K +
  // 100, the start is 300 points into the wave, or 30.0 s.
  return roundToTenth((offset() + getLeftBlindTrimPoint() - K) * totalSongLength_ / waveWidth());
}

double ZVTrimControl::getFinishSecs() const {
  if (!hasGeometry()) return 0;
  return roundToTenth((offset() - K + getRightBlindTrimPoint()) * totalSongLength_ / waveWidth());
}

double ZVTrimControl::getCurrentSecs() const {
  if (!hasGeometry()) return 0;
  // Not rounded, unlike start and finish, so centerControls() can put the indicator back at the
  // exact second.
  return (offset() - K + indicatorCentre()) * totalSongLength_ / waveWidth();
}

double ZVTrimControl::getMinTrimDistanse() const { return getPixelsFromSecs(kMinTrimSeconds); }

double ZVTrimControl::getOffsetForLeftBlind() const {
  if (!hasGeometry()) return offset();
  // The offset that keeps the start under the finger once the wave is twice as wide. With 1000
  // points for 100 s, start 30 and a blind width of K + 100, it is K + 600 - (K + 100) = 500. It
  // must be worked out before zooming, and the 2 has to agree with kZoomFactor.
  return K + startValue_ * 2 * waveWidth() / totalSongLength_ - leftBlind_->frame().width();
}

double ZVTrimControl::getOffsetForRightBlind() const {
  if (!hasGeometry()) return offset();
  // The same rule for the finish: a blind that reaches the control's right side is controlWidth()
  // - x wide, so this comes to K + the doubled finish position - x.
  return finishValue_ * 2 * waveWidth() / totalSongLength_ - (controlWidth() - K) +
         rightBlind_->frame().width();
}

long ZVTrimControl::getMinutes(long seconds) {
  return static_cast<long>(std::floor(static_cast<double>(seconds) / 60.0));
}
long ZVTrimControl::getSeconds(long seconds) { return seconds - 60 * getMinutes(seconds); }

// 75 gives "01:15"; a part above 9 is printed without padding.
std::string ZVTrimControl::stringFromTime(long seconds) {
  auto part = [](long v) { return (v > 9 ? "" : "0") + std::to_string(v); };
  return part(getMinutes(seconds)) + ":" + part(getSeconds(seconds));
}

double ZVTrimControl::indicatorCentre() const {
  auto f = indicator_->frame();
  return f.x() + f.width() * 0.5;
}

void ZVTrimControl::setIndicatorCentre(double x) {
  auto f = indicator_->frame();
  f.origin.x = x - f.width() * 0.5;
  indicator_->setFrame(f);
}

void ZVTrimControl::setOffset(double x) {
  waveFormScroll_->setContentOffset({x, waveFormScroll_->contentOffset().y}, false);
}

// The width stays as it is, so the left blind's trim point, its right side, moves by the same
// amount.
void ZVTrimControl::setBlindX(ZVTrimBlind& blind, double x) {
  auto f = blind.frame();
  f.origin.x = x;
  blind.setFrame(f);
}

// Updates ----------------------------------------------------------------------------------

void ZVTrimControl::updateValues() {
  // Reads the range from the present frames, offset and zoom, so these must agree when it runs.
  // Callers check hasGeometry() first, as both readings are 0 without it and the range would be
  // lost.
  startValue_ = std::max(0.0, getStartSecs());
  finishValue_ = std::min(totalSongLength_, getFinishSecs());
}

void ZVTrimControl::updateTrimTimeLabel() {
  // Centres the label on the visible part of the range: an end scrolled out of view counts as the
  // control's own edge.
  double left = leftBlind_->frame().x() >= 0 ? getLeftBlindTrimPoint() : 0;
  double right =
      rightBlind_->frame().x() <= controlWidth() ? getRightBlindTrimPoint() : controlWidth();
  auto f = trimTimeLabel_->frame();
  f.origin.x = left + (right - left) * 0.5 - f.width() * 0.5;
  trimTimeLabel_->setFrame(f);
  // The text comes from the stored seconds, not the frames, so it is only as fresh as the last
  // updateValues().
  double length = finishValue_ - startValue_;
  // Converting a NaN or a huge double to int is undefined, hence the checks before the cast. The
  // text then stays within 4 to 30: 12.7 shows 12, 2 shows 4.
  int n = std::isfinite(length) ? static_cast<int>(std::clamp(length, -1e6, 1e6)) : 0;
  n = std::clamp(n, 4, 30);
  trimTimeLabel_->setText(std::to_string(n) + " sec");
}

void ZVTrimControl::fitRangeToSong() {
  // Acts only when the right edge lies past the end of the song. For a 20 s song with the edge at
  // 30 s, updateValues() cuts the finish to 20 and the right blind moves there.
  if (!hasGeometry() || getFinishSecs() <= totalSongLength_) return;
  updateValues();
  updateRightControlOffset(offset());
  updateTrimTimeLabel();
}

void ZVTrimControl::notifyDelegate() {
  if (auto d = delegate()) d->trimControl(*this, leftValue(), rightValue(), middleValue());
}

void ZVTrimControl::resetMiddleIndicator() { setIndicatorCentre(getLeftBlindTrimPoint()); }

// Takes the indicator's left side, unlike setIndicatorCentre(); the point's y is ignored.
void ZVTrimControl::moveMiddleIndicatorToPoint(Point point) {
  auto f = indicator_->frame();
  f.origin.x = point.x;
  indicator_->setFrame(f);
}

// The seconds are a step from the present place, not a position; negative ones move it left.
void ZVTrimControl::changeMiddleIndicatorValue(double seconds) {
  auto f = indicator_->frame();
  f.origin.x += getPixelsFromSecs(seconds);
  indicator_->setFrame(f);
}

void ZVTrimControl::updateLeftControlOffset(double o) {
  double p = getLeftBlindWidth() - o;
  View::animate(kAnimationDuration, [&] {
    auto f = leftBlind_->frame();
    if (p < 0) {
      // The start is off screen. The blind slides out whole, so its right side still equals p: for
      // p = -40 it runs from -40 - K to -40, and getStartSecs() still reads the right second.
      f.origin.x = p - K;
      f.size.width = K;
    } else {
      f.origin.x = 0;
      f.size.width = (p > 0 && p < K) ? K : p;
    }
    leftBlind_->setFrame(f);
  });
}

void ZVTrimControl::updateRightControlOffset(double o) {
  double x = getRightBlindWidth() - o;
  View::animate(kAnimationDuration, [&] {
    auto f = rightBlind_->frame();
    f.origin.x = x;
    // x may lie beyond the control when the finish is scrolled out; it is kept as it is because
    // getFinishSecs() reads it, and only the width has a floor.
    f.size.width = std::max(K, controlWidth() - x);
    rightBlind_->setFrame(f);
  });
}

void ZVTrimControl::updateMiddle(double seconds) {
  double x = getMiddleBlindWidth(seconds) - offset() - indicator_->frame().width() * 0.5;
  View::animate(kAnimationDuration, [&] {
    auto f = indicator_->frame();
    f.origin.x = x;
    indicator_->setFrame(f);
  });
}

void ZVTrimControl::controlsIsValid(bool valid) { indicator_->setUserInteractionEnabled(valid); }

void ZVTrimControl::updatePopoverPosition(ZVTrimPopover& popover, const View& thumb) {
  popover.setAlpha(1);
  auto f = popover.frame();
  f.origin = {thumb.frame().x() - 4.0, 145.0};
  popover.setFrame(f);
}

void ZVTrimControl::hidePopover(ZVTrimPopover& popover) {
  View::animate(0.3, 0, 3, [&] { popover.setAlpha(0); });
}

// Gestures ---------------------------------------------------------------------------------

void ZVTrimControl::receiveTouch(ZVTrimBlind& blind) {
  // One zoom at a time: a touch on the other handle while zoomed is ignored.
  if (scale_ > 1.0 || !hasGeometry()) return;
  // Measured here, before the zoom widens the wave, and kept once it is nonzero.
  if (minTrimDistanse_ == 0) minTrimDistanse_ = getMinTrimDistanse();
  // Fixes the seconds while the frames still match the unzoomed wave; the calls after scale()
  // place the other blind and the indicator from them.
  updateValues();
  scale_ = kZoomFactor;
  if (&blind == leftBlind_.get()) {
    waveFormScroll_->scale(kZoomFactor, true, getOffsetForLeftBlind());
    // Only the other blind needs moving, since the chosen offset keeps the held one in place.
    updateRightControlOffset(offset());
    waveFormScroll_->setUserInteractionEnabled(false);
    updateMiddle(startValue_);
    if (auto d = delegate()) d->syncPlayerWithSlider();
  } else {
    waveFormScroll_->scale(kZoomFactor, false, getOffsetForRightBlind());
    updateLeftControlOffset(offset());
    leftBlind_->setIsOnScroll(true);
    updateMiddle(startValue_);
  }
  waveFormScroll_->setUserInteractionEnabled(false);
  if (auto d = delegate()) d->syncScroller();
  View::animate(kAnimationDuration, [this] { updateTrimTimeLabel(); });
}

void ZVTrimControl::touchesEnded(ZVTrimBlind& blind) {
  if (!hasGeometry()) return;
  // If the pan's end has already zoomed out, centerControls() returns at once.
  updateValues();
  centerControls(blind);
}

void ZVTrimControl::handleLeftPan(PanGestureRecognizer& pan) {
  if (!hasGeometry()) return;
  if (isActive(pan.state())) {
    panGestureEnabled_ = true;
    double tx = pan.translationInView(this).x;
    // The translation is reset after each event, so tx is the step since the last one.
    double w = leftBlind_->frame().width() + tx;
    // Stops the edge exactly where scrollWaveformIfNeeded() looks for it; from there on the wave
    // scrolls instead. The lower limit, K, serves the same way.
    w = std::min(w, controlWidth() - K - minTrimDistanse_);
    if (getRightBlindTrimPoint() - w < minTrimDistanse_)
      w = getRightBlindTrimPoint() - minTrimDistanse_;
    // An edge moving right pushes the indicator ahead of it, and one moving left takes the
    // indicator along, so playback restarts from the new start.
    if (indicatorCentre() <= w) setIndicatorCentre(w);
    w = std::max(w, K);
    if (tx < 0) setIndicatorCentre(w);
    auto f = leftBlind_->frame();
    f.size.width = w;
    leftBlind_->setFrame(f);
    pan.setTranslation({0, 0}, this);
    updateTrimTimeLabel();
    notifyDelegate();
  } else if (pan.state() == GestureState::Ended) {
    centerControls(*leftBlind_);
  }
}

void ZVTrimControl::handleRightPan(PanGestureRecognizer& pan) {
  if (!hasGeometry()) return;
  if (isActive(pan.state())) {
    panGestureEnabled_ = true;
    double x = rightBlind_->frame().x() + pan.translationInView(this).x;
    // The two limits are the places where scrollWaveformIfNeeded() takes over. The check after
    // them keeps the minimum distance to the left edge: with that edge at 100 and a minimum of 40,
    // x = 120 becomes 140.
    x = std::min(x, controlWidth() - K);
    x = std::max(x, K + minTrimDistanse_);
    if (x - getLeftBlindTrimPoint() < minTrimDistanse_)
      x = getLeftBlindTrimPoint() + minTrimDistanse_;
    if (indicatorCentre() > x) setIndicatorCentre(x);
    // The width changes with x so that the shade still ends at the control's right side.
    rightBlind_->setFrame(
        Rect(x, rightBlind_->frame().y(), controlWidth() - x, rightBlind_->frame().height()));
    pan.setTranslation({0, 0}, this);
    updateTrimTimeLabel();
    notifyDelegate();
  } else if (pan.state() == GestureState::Ended) {
    centerControls(*rightBlind_);
  }
}

void ZVTrimControl::handleMiddlePan(PanGestureRecognizer& pan) {
  if (!hasGeometry() || !isActive(pan.state())) return;
  double half = indicator_->frame().width() * 0.5;
  double x = indicator_->frame().x() + pan.translationInView(this).x;
  // The indicator's centre, not its sides, is held between the two trim points.
  if (x + half < getLeftBlindTrimPoint()) x = getLeftBlindTrimPoint() - half;
  if (x + half > getRightBlindTrimPoint()) x = getRightBlindTrimPoint() - half;
  pan.setTranslation({0, 0}, this);
  moveMiddleIndicatorToPoint({x, 0});
  notifyDelegate();
}

void ZVTrimControl::handleLeftTap(GestureRecognizer& tap) {
  if (!hasGeometry() || tap.state() != GestureState::Ended) return;
  updateValues();
  setIndicatorCentre(getPixelsFromSecs(startValue_) + K - offset());
  if (auto d = delegate()) d->syncPlayerWithSlider();
}

void ZVTrimControl::handleRightTap(GestureRecognizer& tap) {
  if (!hasGeometry() || tap.state() != GestureState::Ended) return;
  updateValues();
  // Lands kRightTapLead seconds before the finish, so that playing from there leads up to the end
  // of the range.
  setIndicatorCentre(getPixelsFromSecs(finishValue_ - kRightTapLead) + K - offset());
  if (auto d = delegate()) d->syncPlayerWithSlider();
}

void ZVTrimControl::greenIndicatorTap(GestureRecognizer& tap) {
  if (!hasGeometry() || tap.state() != GestureState::Ended) return;
  Point location = tap.locationInView(tap.view());
  // The location is in the scroll view's content, so the offset comes off: content x 500 at offset
  // 200 is x 300 in the control.
  moveMiddleIndicatorToPoint({location.x - offset(), 0});
  if (auto d = delegate()) d->syncPlayerWithSlider();
}

void ZVTrimControl::centerControls(ZVTrimBlind& blind) {
  // Both the lifted touch and the end of the pan lead here; the first resets scale_, so the second
  // does nothing.
  if (scale_ < kZoomFactor) return;
  // Read along with the range before zooming out, since afterwards the same pixels would mean
  // other seconds.
  double current = getCurrentSecs();
  waveFormScroll_->setUserInteractionEnabled(true);
  panGestureEnabled_ = false;
  updateValues();
  double middle = startValue_ + (finishValue_ - startValue_) * 0.5;
  double content = waveFormScroll_->contentSize().width;
  // Halving the zoomed wave gives its unzoomed width. With 2000 zoomed points for 100 s and a
  // range of 30 to 50, the middle, 40 s, will lie at K + 400, and the offset brings it to
  // kCentreFromLeft.
  double o =
      std::max(0.0, K + middle * ((content - 2 * K) * 0.5) / totalSongLength_ - kCentreFromLeft);
  // The largest offset after zooming out: unzoomed content width less the control's width.
  double upper = 2 * K + (content - 2 * K) * 0.5 - controlWidth();
  // A song shorter than one screen has no room to scroll: stay at 0 rather than go negative.
  o = std::max(0.0, std::min(o, upper));
  waveFormScroll_->scale(1.0 / kZoomFactor, true, o);
  scale_ = 1.0;
  updateLeftControlOffset(o);
  updateRightControlOffset(o);
  leftBlind_->setIsOnScroll(false);
  auto d = delegate();
  if (d) d->syncScroller();
  bool seek = true;
  // After a move of the left blind, or when the indicator fell outside the range, it goes to an
  // end of the range and the player must follow. Otherwise it keeps its second and no seek is
  // needed.
  if (&blind == leftBlind_.get() || current < startValue_) {
    updateMiddle(startValue_);
  } else if (current > finishValue_) {
    updateMiddle(finishValue_);
  } else {
    updateMiddle(current);
    seek = false;
  }
  if (seek && (d = delegate())) d->syncPlayerWithSlider();
  View::animate(kAnimationDuration, [this] { updateTrimTimeLabel(); });
}

void ZVTrimControl::scrollWaveformIfNeeded() {
  // Makes one small step per call, so it has to be called repeatedly while a blind is held at a
  // limit. The pan handlers set the flag and centerControls() clears it.
  if (!panGestureEnabled_ || !hasGeometry()) return;
  updateValues();
  double cw = controlWidth();
  auto range = [&] { return getRightBlindTrimPoint() - getLeftBlindTrimPoint(); };
  // Shifts the right blind along with the wave so its second does not change, and stretches it to
  // the control's right side while it is in view.
  auto followRight = [&](double dx) {
    auto f = rightBlind_->frame();
    f.origin.x += dx;
    if (f.x() < cw) f.size.width = cw - f.x();
    rightBlind_->setFrame(f);
  };
  bool onScroll = leftBlind_->isOnScroll();

  // The held left blind at its right limit: the start moves later, down to the minimum.
  if (scale_ > 1.0 && near(getLeftBlindTrimPoint(), cw - K - minTrimDistanse_) &&
      range() > minTrimDistanse_ + kSamePlace && !onScroll) {
    // The left edge stays put while the wave moves under it: with 2000 points for 100 s, a
    // 10-point step makes the start 0.5 s later.
    double o = offset() + kScrollStep;
    followRight(-kScrollStep);
    setOffset(o);
    updateTrimTimeLabel();
  }
  // The held left blind at its left limit: the start moves earlier; the range grows to 30 s,
  // then slides at 30 s.
  if (scale_ > 1.0 && near(getLeftBlindTrimPoint(), K) && offset() > 0 && !onScroll) {
    // The last step is cut to what is left: at offset 3 a longer step becomes 3, so the offset
    // ends at 0 and not below.
    double step = std::min(kScrollStep, offset());
    setOffset(offset() - step);
    if (finishValue_ - startValue_ < kMaxGrowSeconds) {
      followRight(step);
    } else {
      finishValue_ = startValue_ + kMaxGrowSeconds;
      updateRightControlOffset(offset());
    }
    updateTrimTimeLabel();
  }
  // The held right blind at its left limit: the finish moves earlier, down to the minimum.
  if (scale_ > 1.0 && rightBlind_->frame().x() < K + minTrimDistanse_ + 0.001 &&
      range() > minTrimDistanse_ + kSamePlace && onScroll) {
    setOffset(offset() - kScrollStep);
    // The offset falls and the left edge rises by the same step, so the start keeps its second
    // while the finish under the held blind gets earlier.
    setBlindX(*leftBlind_, leftBlind_->frame().x() + kScrollStep);
    updateTrimTimeLabel();
  }
  // The held right blind at its right limit: the finish moves later; the range grows to 30 s.
  if (scale_ > 1.0 && near(rightBlind_->frame().x(), cw - K) && onScroll &&
      waveFormScroll_->contentSize().width - offset() > cw &&
      finishValue_ - startValue_ < kMaxGrowSeconds) {
    // The mirror of the case above: the start stays, the finish gets later. The content check in
    // the condition stops this once the wave's end is in view.
    setOffset(offset() + kScrollStep);
    setBlindX(*leftBlind_, leftBlind_->frame().x() - kScrollStep);
    setIndicatorCentre(getLeftBlindTrimPoint());
    updateTrimTimeLabel();
  }
}

void ZVTrimControl::scrollEnded() {
  if (!hasGeometry()) return;
  // Scrolling moves the song under blinds that stand still, so the range now covers other seconds
  // and playback goes back to its start.
  resetMiddleIndicator();
  if (auto d = delegate()) d->syncPlayerWithSlider();
}

void ZVTrimControl::scrollViewDidEndScrollingAnimation(ScrollView&) { scrollEnded(); }
void ZVTrimControl::scrollViewDidEndDecelerating(ScrollView&) { scrollEnded(); }

void ZVTrimControl::scrollViewDidEndDragging(ScrollView& scrollView, bool) {
  double o = offset();
  // Handled here only strictly between the two ends: with 1000 points of content in a 300-point
  // view, for offsets above 0 and below 700. At or past an end it is left to the other two
  // callbacks.
  if (o > 0 && o < waveFormScroll_->contentSize().width - scrollView.frame().width()) scrollEnded();
}
