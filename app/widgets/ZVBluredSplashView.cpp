/*
 * Stacks a blur, a title and a spinner over the view's own picture and fades the whole stack
 * through the layer's opacity. The title is made during construction, while the spinner is made
 * when first asked for, normally as the fade-in ends. Both fades finish in completion blocks that
 * hold the view weakly.
 */
#include "app/widgets/ZVBluredSplashView.h"

#include "platform/app/Bundle.h"

using platform::ui::Color;
using platform::ui::Rect;

ZVBluredSplashView::ZVBluredSplashView(const Rect& frame) : ImageView(frame) {
  blur_ = std::make_shared<ZVBlurView>(bounds());
  blur_->setBlurRadius(kBlurRadius);
  // A clear tint has alpha 0, so ZVBlurView skips its tint fill and shows the bare blur.
  blur_->setBlurTintColor(Color::clearColor());
  blur_->setBlurEnabled(true);
  // Added before the title and the spinner so that both lie above the blur. With no underlying
  // view set, it blurs its superview, which is this image view.
  addSubview(blur_);
  splashTitle()->setText(platform::Bundle::mainBundle()->localizedString("Creating Videotone"));
  layer().setOpacity(0);
}

const std::shared_ptr<platform::ui::Label>& ZVBluredSplashView::splashTitle() {
  if (!splashTitle_) {
    Rect b = bounds();
    splashTitle_ =
        std::make_shared<platform::ui::Label>(Rect(0, b.height() * 0.5 + 25, b.width(), 50));
    splashTitle_->setBackgroundColor(Color::clearColor());
    splashTitle_->setTextColor(Color::whiteColor());
    splashTitle_->setTextAlignment(platform::ui::TextAlignment::Center);
    addSubview(splashTitle_);
  }
  return splashTitle_;
}

const std::shared_ptr<ZVActivityIndicator>& ZVBluredSplashView::indicator() {
  if (!indicator_) {
    Rect b = bounds();
    double side = 20;
    indicator_ = std::make_shared<ZVActivityIndicator>(
        Rect((b.width() - side) * 0.5, (b.height() - side) * 0.5, side, side));
    indicator_->setIndicatorStyle(ZVActivityIndicator::kStyleGradient);
    indicator_->setNativeIndicatorStyle(ZVActivityIndicator::kNativeWhite);
    addSubview(indicator_);
  }
  return indicator_;
}

void ZVBluredSplashView::startAnimation() {
  std::weak_ptr<View> weak = weak_from_this();
  animate(
      kFadeDuration, [this] { layer().setOpacity(1); },
      [weak](bool) {
        // The cast holds because the weak pointer was taken from this same object; if the view has
        // gone by now, nothing starts.
        if (auto self = std::static_pointer_cast<ZVBluredSplashView>(weak.lock()))
          self->indicator()->startAnimating();
      });
}

void ZVBluredSplashView::stopAnimation() {
  std::weak_ptr<View> weak = weak_from_this();
  animate(
      kFadeDuration, [this] { layer().setOpacity(0); },
      [weak](bool) {
        // Removal waits for the end of the fade, since removing the view earlier would cut the
        // fade short.
        if (auto self = weak.lock()) self->removeFromSuperview();
      });
}
