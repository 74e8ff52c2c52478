#pragma once

#include <memory>

#include "ads/core/util/VVTimer.h"
#include "ads/display/VVAdDisplayTypes.h"
#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/nativead/VVCombinedSecondaryView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The text block of a native ad template: two panels the size of the view, the first with the
// title and the rating or social line (a VVCombinedSecondaryView), the second with the ad's body
// text. With animation on, the panels take turns every 5 s once the view is in a window: the
// visible one slides up out of sight while the other slides up into place. Main thread only;
// make with make().
class VVAdBodyView : public platform::ui::View, public VVAdUpdatableView {
 public:
  static constexpr double kRotationInterval = 5.0;
  static constexpr double kRotationDuration = 0.5;

  static std::shared_ptr<VVAdBodyView> make(const platform::ui::Rect& frame,
                                            const std::shared_ptr<VVNativeAd>& nativeAd,
                                            const std::shared_ptr<VVNativeAdViewAttributes>& attributes);
  static std::shared_ptr<VVAdBodyView> make(const platform::ui::Rect& frame = {}) {
    return make(frame, nullptr, nullptr);
  }
  explicit VVAdBodyView(const platform::ui::Rect& frame) : View(frame) {}
  ~VVAdBodyView() override;

  std::shared_ptr<VVNativeAd> nativeAd() const { return nativeAd_.lock(); }
  // A different ad lays out again; the body text and the combined view follow the ad.
  void setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd);
  void updateBodyTitle(platform::ui::Label& label);

  std::shared_ptr<platform::ui::Label> titleLabel() const;
  std::shared_ptr<VVAdStarRatingView> starRatingView() const;
  std::shared_ptr<platform::ui::Label> socialContextLabel() const;
  std::shared_ptr<platform::ui::Label> descriptionLabel() const { return descriptionLabel_.lock(); }
  std::shared_ptr<VVCombinedSecondaryView> secondaryCombinedView() const {
    return secondaryCombinedView_.lock();
  }
  std::shared_ptr<platform::ui::View> firstContainerView() const { return firstContainer_.lock(); }
  std::shared_ptr<platform::ui::View> secondContainerView() const {
    return secondContainer_.lock();
  }

  // The combined view's switches; without a combined view they answer false and setting does
  // nothing. Nothing is kept here.
  bool isRatingEnabled() const;
  void setRatingEnabled(bool enabled);
  bool isSocialContextEnabled() const;
  void setSocialContextEnabled(bool enabled);

  bool isAnimationEnabled() const { return animationEnabled_; }
  void setAnimationEnabled(bool enabled) { animationEnabled_ = enabled; }
  float additionalYSpacing() const { return additionalYSpacing_; }
  // A value other than the stored one lays out again.
  void setAdditionalYSpacing(float spacing);
  bool isFullRatingView() const { return fullRatingView_; }
  void setFullRatingView(bool full);
  bool isRotated() const { return rotated_; }
  const std::shared_ptr<VVTimer>& rotationTimer() const { return rotationTimer_; }
  float miscMargin() const { return miscMargin_; }
  float titleHeight() const { return titleHeight_; }
  std::shared_ptr<VVNativeAdViewAttributes> attributes() const { return attributes_.lock(); }

  // The combined view's free rectangle; empty without one.
  platform::ui::Rect spareSpace() const;
  // Keeps x and width; y 0 and the height of the title, social line and stars together.
  void sizeToFit();
  void calculateValues();
  platform::ui::Rect normalFrame() const { return bounds(); }
  platform::ui::Rect animationFrame() const { return bounds().offsetBy(0, -bounds().height()); }
  platform::ui::Rect offscreenFrame() const { return bounds().offsetBy(0, bounds().height()); }

  // One turn: back to the first panel when the second shows, else to the second when animation
  // is on.
  void rotate();
  void animateRotationWithCurrentView(const platform::ui::ViewPtr& current,
                                      const platform::ui::ViewPtr& other);

  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  void updateView(bool changed) override;
  // Entering a window (re)starts the turn timer; leaving one keeps it.
  void willMoveToWindow(platform::ui::Window* window) override;

 private:
  void build(const std::shared_ptr<VVNativeAd>& nativeAd,
             const std::shared_ptr<VVNativeAdViewAttributes>& attributes);

  std::weak_ptr<VVNativeAd> nativeAd_;
  std::weak_ptr<VVNativeAdViewAttributes> attributes_;
  std::weak_ptr<platform::ui::Label> descriptionLabel_;
  std::weak_ptr<platform::ui::View> firstContainer_;
  std::weak_ptr<platform::ui::View> secondContainer_;
  std::weak_ptr<VVCombinedSecondaryView> secondaryCombinedView_;
  std::shared_ptr<VVTimer> rotationTimer_;
  bool animationEnabled_ = false;
  bool fullRatingView_ = false;
  bool rotated_ = false;
  float additionalYSpacing_ = 0;
  float miscMargin_ = 0;
  float titleHeight_ = 0;
};
