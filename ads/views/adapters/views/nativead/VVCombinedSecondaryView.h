#pragma once

#include <memory>
#include <optional>

#include "ads/display/VVAdDisplayTypes.h"
#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/nativead/VVAdStarRatingView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The two-line text block of a native ad template: the title in the upper half and, below it,
// the star rating or the social-context sentence, chosen from the ad (a rating of 3.5 or more,
// a social text) unless a switch says otherwise. A change of the choice rebuilds the lines at
// the next layout. Main thread only.
class VVCombinedSecondaryView : public platform::ui::View, public VVAdUpdatableView {
 public:
  static constexpr int kTitleLines = 2;

  VVCombinedSecondaryView(const platform::ui::Rect& frame, std::shared_ptr<VVNativeAd> nativeAd,
                          std::shared_ptr<VVNativeAdViewAttributes> attributes);
  // Builds the lines; std::make_shared and then this (done by make()).
  static std::shared_ptr<VVCombinedSecondaryView> make(
      const platform::ui::Rect& frame, std::shared_ptr<VVNativeAd> nativeAd,
      std::shared_ptr<VVNativeAdViewAttributes> attributes);

  bool isRatingEnabled() const;
  bool isSocialContextEnabled() const;
  // Store the switch; a value other than the stored one (none counting as off) lays out again.
  void setRatingEnabled(bool enabled);
  void setSocialContextEnabled(bool enabled);
  const std::optional<bool>& ratingEnabledInternal() const { return ratingEnabledInternal_; }
  const std::optional<bool>& socialContextEnabledInternal() const {
    return socialContextEnabledInternal_;
  }
  std::shared_ptr<VVNativeAd> nativeAd() const { return nativeAd_.lock(); }
  void setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd);
  // These only store: they take effect at the next real layout.
  void setAttributes(const std::shared_ptr<VVNativeAdViewAttributes>& a) { attributes_ = a; }
  float additionalYSpacing() const { return additionalYSpacing_; }
  void setAdditionalYSpacing(float spacing) { additionalYSpacing_ = spacing; }
  bool isFullRatingView() const { return fullRatingView_; }
  void setFullRatingView(bool full) { fullRatingView_ = full; }

  std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
  std::shared_ptr<VVAdStarRatingView> starRatingView() const { return starRatingView_.lock(); }
  std::shared_ptr<platform::ui::Label> socialContextLabel() const {
    return socialContextLabel_.lock();
  }
  // The free rectangle below the lines.
  platform::ui::Rect spareSpace() const;

  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  void updateView(bool changed) override;

 private:
  void createView();
  void resetView();
  std::shared_ptr<VVNativeAdViewAttributes> attributes() const { return attributes_.lock(); }

  std::weak_ptr<VVNativeAd> nativeAd_;
  std::weak_ptr<VVNativeAdViewAttributes> attributes_;
  std::weak_ptr<platform::ui::Label> titleLabel_;
  std::weak_ptr<VVAdStarRatingView> starRatingView_;
  std::weak_ptr<platform::ui::Label> socialContextLabel_;
  std::optional<bool> ratingEnabledInternal_;
  std::optional<bool> socialContextEnabledInternal_;
  bool ratingEnabledLast_ = false;
  bool socialContextEnabledLast_ = false;
  float additionalYSpacing_ = 0;
  bool fullRatingView_ = false;
};
