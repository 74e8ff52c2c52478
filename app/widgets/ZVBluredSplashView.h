#pragma once

#include <memory>

#include "app/widgets/ZVActivityIndicator.h"
#include "app/widgets/ZVBlurView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// The splash the GIF screen shows while it makes a video tone: its picture blurred, a spinner in
// the middle and "Creating video tone" below it. Made invisible; startAnimation fades it in and
// starts the spinner, stopAnimation fades it out and removes it. Main thread only; make with
// std::make_shared.
class ZVBluredSplashView : public platform::ui::ImageView {
 public:
  static constexpr double kFadeDuration = 0.2;
  static constexpr double kBlurRadius = 20;

  explicit ZVBluredSplashView(const platform::ui::Rect& frame);

  // Made (and added) on first read.
  const std::shared_ptr<platform::ui::Label>& splashTitle();
  const std::shared_ptr<ZVActivityIndicator>& indicator();
  const std::shared_ptr<ZVBlurView>& blurView() const { return blur_; }

  void startAnimation();
  void stopAnimation();

 private:
  std::shared_ptr<ZVBlurView> blur_;
  std::shared_ptr<platform::ui::Label> splashTitle_;
  std::shared_ptr<ZVActivityIndicator> indicator_;
};
