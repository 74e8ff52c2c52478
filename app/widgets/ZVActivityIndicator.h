#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace platform {
class Timer;
}

// A small spinner: a 21 x 21 image turned by 0.13 rad every 0.02 s while animating (from the
// start, so it turns as soon as it is visible). Its timer runs on the main run loop while the view
// is in a window. Main thread only; make with std::make_shared.
class ZVActivityIndicator : public platform::ui::View {
 public:
  enum IndicatorStyle { kStyleGradient = 0, kStyleSegment = 1, kStyleFullSegment = 2 };
  // The platform spinner's styles: 0 white large, 1 white, 2 gray.
  enum NativeStyle { kNativeWhiteLarge = 0, kNativeWhite = 1, kNativeGray = 2 };
  static constexpr double kSide = 21;
  static constexpr double kTickInterval = 0.02;
  static constexpr double kStep = 0.13;

  ZVActivityIndicator() : ZVActivityIndicator(platform::ui::Rect()) {}
  // Keeps the frame's origin; the size is always 21 x 21.
  explicit ZVActivityIndicator(const platform::ui::Rect& frame);
  ~ZVActivityIndicator() override;

  // The image resource for a pair of styles; a style out of range adds nothing to the name.
  static std::string imageNameForStyle(int indicatorStyle, int nativeIndicatorStyle);

  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides) { hidesWhenStopped_ = hides; }
  bool isAnimating() const { return animating_; }
  void startAnimating();
  void stopAnimating();
  int indicatorStyle() const { return indicatorStyle_; }
  void setIndicatorStyle(int style);
  int nativeIndicatorStyle() const { return nativeIndicatorStyle_; }
  void setNativeIndicatorStyle(int style);
  float angle() const { return angle_; }
  const std::shared_ptr<platform::ui::ImageView>& activityImageView() const { return imageView_; }

  void handleTimer();
  bool hasTimer() const { return timer_ != nullptr; }
  void didMoveToWindow() override;

 private:
  void setupView();

  bool hidesWhenStopped_ = true;
  bool animating_ = true;
  int indicatorStyle_ = kStyleGradient;
  int nativeIndicatorStyle_ = kNativeGray;
  float angle_ = 0;
  std::shared_ptr<platform::ui::ImageView> imageView_;
  std::shared_ptr<platform::Timer> timer_;
};
