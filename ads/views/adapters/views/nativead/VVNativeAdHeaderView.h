#pragma once

#include <memory>

#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The header band of a native ad template: the ad's subtitle in the title font over its body
// text in the description font. The labels are built at the first layout and built again on
// every real geometry change and every new ad. Touches over the ad's AdChoices badge and cover
// fall through. Main thread only.
class VVNativeAdHeaderView : public platform::ui::View {
 public:
  VVNativeAdHeaderView(const platform::ui::Rect& frame, std::shared_ptr<VVNativeAd> nativeAd,
                       std::shared_ptr<VVNativeAdViewAttributes> attributes);

  void reinitializeView();
  void updateView(bool changed);
  bool isLoaded() const { return loaded_; }
  std::shared_ptr<VVNativeAd> nativeAd() const { return nativeAd_.lock(); }
  // Builds the labels again, even for the same ad.
  void setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd);
  std::shared_ptr<VVNativeAdViewAttributes> attributes() const { return attributes_.lock(); }
  void setAttributes(const std::shared_ptr<VVNativeAdViewAttributes>& attributes);
  std::shared_ptr<platform::ui::Label> headerTitleLabel() const { return title_.lock(); }
  std::shared_ptr<platform::ui::Label> headerBodyLabel() const { return body_.lock(); }

  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  // Everywhere but over the native ad view's AdChoices badge and cover.
  bool pointInside(platform::ui::Point point) const override;

 private:
  void createView();
  void resetView();

  bool loaded_ = false;
  std::weak_ptr<VVNativeAd> nativeAd_;
  std::weak_ptr<VVNativeAdViewAttributes> attributes_;
  std::weak_ptr<platform::ui::Label> title_;
  std::weak_ptr<platform::ui::Label> body_;
};

// Whether a point of a template band lies over its native ad view's AdChoices badge or cover,
// compared in window coordinates; false when the band is not in a native ad view.
bool VVNativeAdBandPointIsOverBadgeOrCover(const platform::ui::View& band,
                                          platform::ui::Point point);
