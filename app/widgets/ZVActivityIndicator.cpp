/*
 * Turns an image on a repeating timer and picks that image from two style numbers. The timer
 * exists just while the view is in a window, and each tick goes to handleTimer, which moves the
 * image only while animating_ is set. Starting and stopping therefore change the flag, the
 * visibility and the angle, but leave the timer alone.
 */
#include "app/widgets/ZVActivityIndicator.h"

#include "app/widgets/WidgetImages.h"
#include "platform/dispatch/RunLoop.h"

using platform::ui::AffineTransform;
using platform::ui::Rect;

ZVActivityIndicator::ZVActivityIndicator(const Rect& frame)
    : View(Rect(frame.origin.x, frame.origin.y, kSide, kSide)) {
  setupView();
}

ZVActivityIndicator::~ZVActivityIndicator() {
  if (timer_) timer_->invalidate();
}

// Styles 0 and 2 give "ZVActivityIndicator.bundle/activity_gradient_gray". Both white styles share
// one suffix, so switching between them loads the same picture.
std::string ZVActivityIndicator::imageNameForStyle(int indicatorStyle, int nativeIndicatorStyle) {
  std::string name = "ZVActivityIndicator.bundle/";
  switch (indicatorStyle) {
    case kStyleGradient:
      name += "activity_gradient";
      break;
    case kStyleSegment:
      name += "activity_segment";
      break;
    case kStyleFullSegment:
      name += "activity_segment_full";
      break;
    default:
      break;
  }
  switch (nativeIndicatorStyle) {
    case kNativeWhiteLarge:
    case kNativeWhite:
      name += "_white";
      break;
    case kNativeGray:
      name += "_gray";
      break;
    default:
      break;
  }
  return name;
}

void ZVActivityIndicator::setupView() {
  animating_ = true;
  hidesWhenStopped_ = true;
  nativeIndicatorStyle_ = kNativeGray;
  setBackgroundColor(platform::ui::Color::clearColor());
  indicatorStyle_ = kStyleGradient;
  angle_ = 0;
  // Both style setters end in imageView_->setImage, so the starting styles are written straight to
  // the fields and the image view is made from them.
  imageView_ = std::make_shared<platform::ui::ImageView>(
      widgetImage(imageNameForStyle(indicatorStyle_, nativeIndicatorStyle_)));
  imageView_->setFrame(Rect(0, 0, kSide, kSide));
  addSubview(imageView_);
}

void ZVActivityIndicator::didMoveToWindow() {
  if (window() && !timer_) {
    // Leaving the window or the destructor invalidates the timer, so `this` is alive whenever it
    // fires.
    timer_ = platform::RunLoop::main().scheduleTimer(kTickInterval, true,
                                                     [this](platform::Timer&) { handleTimer(); });
  } else if (!window() && timer_) {
    timer_->invalidate();
    // An empty timer_ lets the first branch schedule a new timer when the view returns to a
    // window.
    timer_.reset();
  }
}

void ZVActivityIndicator::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void ZVActivityIndicator::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  angle_ = 0;
  imageView_->setTransform(AffineTransform::rotation(0));
}

void ZVActivityIndicator::setIndicatorStyle(int style) {
  indicatorStyle_ = style;
  imageView_->setImage(widgetImage(imageNameForStyle(indicatorStyle_, nativeIndicatorStyle_)));
}

void ZVActivityIndicator::setNativeIndicatorStyle(int style) {
  // Stored first, because setIndicatorStyle builds the image name from both fields.
  nativeIndicatorStyle_ = style;
  setIndicatorStyle(indicatorStyle_);
}

void ZVActivityIndicator::handleTimer() {
  if (!animating_) return;
  angle_ += static_cast<float>(kStep);
  // 48 steps reach 6.24 rad; the 49th would give 6.37, past a full turn, so the angle restarts at
  // 0. One turn thus takes 49 ticks, about 0.98 s.
  if (angle_ > 6.283f) angle_ = 0;
  imageView_->setTransform(AffineTransform::rotation(angle_));
}
