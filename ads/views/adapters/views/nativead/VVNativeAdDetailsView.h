#pragma once

#include <memory>

#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/nativead/VVAdBodyView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The details band of a native ad template: in one row the icon, a body view (title and rating
// or social line) and the call-to-action button, with an optional body-text label below the
// body view. Wide rows have the three slots of a quarter, a half and a quarter; narrow ones (260
// points or less) and older devices (model 7 or less) drop the icon and align the button right.
// Touches over the ad's AdChoices badge and cover fall through. Main thread only.
class VVNativeAdDetailsView : public platform::ui::View {
 public:
  static constexpr float kCompactWidth = 260;
  static constexpr float kCompactMargin = 10;

  // Builds and lays out the parts (make with make()).
  static std::shared_ptr<VVNativeAdDetailsView> make(
      const platform::ui::Rect& frame, const std::shared_ptr<VVNativeAd>& nativeAd,
      const std::shared_ptr<VVNativeAdViewAttributes>& attributes);
  explicit VVNativeAdDetailsView(const platform::ui::Rect& frame) : View(frame) {}

  void reinitializeView();
  void updateView(bool changed);
  bool isLoaded() const { return loaded_; }
  std::shared_ptr<VVNativeAd> nativeAd() const { return nativeAd_.lock(); }
  void setNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd);
  std::shared_ptr<VVNativeAdViewAttributes> attributes() const { return attributes_.lock(); }
  void setAttributes(const std::shared_ptr<VVNativeAdViewAttributes>& attributes);
  bool isBodyTextEnabled() const { return bodyTextEnabled_; }
  // Stores the switch and lays out again.
  void setBodyTextEnabled(bool enabled);
  // Whether the row leaves the icon out: narrow, or an older device.
  bool isCompact() const;

  std::shared_ptr<VVAdBodyView> bodyView() const { return bodyView_.lock(); }
  std::shared_ptr<platform::ui::ImageView> iconImageView() const { return icon_.lock(); }
  std::shared_ptr<platform::ui::Button> callToActionButton() const { return button_.lock(); }
  std::shared_ptr<platform::ui::Label> bodyLabel() const { return bodyLabel_.lock(); }

  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  bool pointInside(platform::ui::Point point) const override;

 private:
  void createView();
  void resetView();

  bool loaded_ = false;
  bool bodyTextEnabled_ = false;
  std::weak_ptr<VVNativeAd> nativeAd_;
  std::weak_ptr<VVNativeAdViewAttributes> attributes_;
  std::weak_ptr<VVAdBodyView> bodyView_;
  std::weak_ptr<platform::ui::ImageView> icon_;
  std::weak_ptr<platform::ui::Button> button_;
  std::weak_ptr<platform::ui::Label> bodyLabel_;
};
