#pragma once

#include <memory>
#include <optional>

#include "ads/core/util/VVAdImage.h"
#include "ads/display/VVAdDisplayTypes.h"
#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/VVAdBrowserController.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The badge in a corner of a native ad: the ad's AdChoices icon with an "AdChoices" label that
// is out from the start or slides out on a tap and back 2 s later; a tap while it is out opens
// the ad's AdChoices page in the in-app browser. An ad without icon or link gets a plain
// "Sponsored" label. Main thread only; make with the factories.
class VVAdChoicesView : public platform::ui::View,
                        public VVNativeAdViewImmutable,
                        public VVAdBrowserControllerDelegate {
 public:
  // Corners as bits: top left 1, top right 2, bottom left 4, bottom right 8.
  static constexpr unsigned kCornerTopLeft = 1, kCornerTopRight = 2, kCornerBottomLeft = 4,
                            kCornerBottomRight = 8, kAllCorners = 15;

  static std::shared_ptr<VVAdChoicesView> make(
      const std::shared_ptr<platform::ui::ViewController>& viewController,
      const std::shared_ptr<VVAdImage>& adChoicesIcon,
      std::optional<platform::URL> adChoicesLinkURL,
      const std::shared_ptr<VVNativeAdViewAttributes>& attributes, bool expandable = false);
  // The top view controller presents the page.
  static std::shared_ptr<VVAdChoicesView> makeWithNativeAd(const std::shared_ptr<VVNativeAd>& ad,
                                                           bool expandable = false);
  // The placeholder ad's badge: "Sponsored".
  static std::shared_ptr<VVAdChoicesView> make();

  // In the top right corner of the superview.
  void updateFrameFromSuperview() { updateFrameFromSuperview(kCornerTopRight); }
  // Places the badge in the corner of its superview; all corners raise
  // "NSInvalidArgumentException".
  void updateFrameFromSuperview(unsigned corner);
  void setBackgroundShown(bool shown);
  bool isBackgroundShown() const { return backgroundShown_; }
  // Slides the label out or in; ignored while an extension or collapse runs. Out and not
  // persisted, it slides back 2 s after it appeared.
  void extend(bool extend, bool animate, bool persistChanges);
  void sponsoredImageTapped();
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  void updateView(bool changed);
  void viewControllerDismissed(VVAdBrowserController&) override {}

  bool isExpandable() const { return expandable_; }
  bool isAnimating() const { return animating_; }
  bool isExtended() const { return extended_; }
  bool isAdChoicesIconAvailable() const { return adChoicesLinkURL_ && adChoicesIcon_.lock(); }
  // The width the label adds beside the icon when it is out from the start.
  float extensionAmount() const { return expandable_ ? 0.0f : 60.0f; }
  unsigned corner() const { return corner_; }
  void setCorner(unsigned corner) { corner_ = corner; }
  // The corner the mask rounds: the one across from the badge's.
  unsigned maskCornerForCurrentState() const;
  std::shared_ptr<platform::ui::Label> label() const { return label_.lock(); }
  std::shared_ptr<platform::ui::ImageView> sponsoredImageView() const {
    return sponsoredImageView_.lock();
  }
  const std::optional<platform::URL>& adChoicesLinkURL() const { return adChoicesLinkURL_; }
  const std::shared_ptr<VVAdBrowserController>& adChoicesBrowserController() const {
    return browser_;
  }

  struct Token {};
  explicit VVAdChoicesView(Token) {}

 private:
  void install(const std::shared_ptr<platform::ui::ViewController>& viewController,
               const std::shared_ptr<VVAdImage>& icon, std::optional<platform::URL> link,
               const std::shared_ptr<VVNativeAdViewAttributes>& attributes, bool expandable);
  std::shared_ptr<platform::ui::Label> generateLabel();
  platform::ui::Rect labelFrame() const;
  void updateMask();
  float relativeWidth(platform::ui::Size adSize, unsigned corner) const;
  float relativeHeight(platform::ui::Size adSize, unsigned corner) const;
  bool isRightCorner() const { return corner_ == kCornerTopRight || corner_ == kCornerBottomRight; }
  bool isLeftCorner() const { return corner_ == kCornerTopLeft || corner_ == kCornerBottomLeft; }

  bool backgroundShown_ = false;
  bool expandable_ = false;
  bool animating_ = false;
  bool extended_ = false;
  std::weak_ptr<platform::ui::Label> label_;
  std::weak_ptr<VVAdImage> adChoicesIcon_;
  std::optional<platform::URL> adChoicesLinkURL_;
  std::weak_ptr<platform::ui::ViewController> viewController_;
  std::shared_ptr<VVAdBrowserController> browser_;
  std::weak_ptr<VVNativeAdViewAttributes> attributes_;
  unsigned corner_ = 0;
  std::weak_ptr<platform::ui::ImageView> sponsoredImageView_;
};
