#pragma once

#include <memory>

#include "platform/foundation/Value.h"
#include "platform/mediation/MPNativeAdAdapter.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ViewController;
}

namespace platform {

class MPNativeAdRendering;

// Where a native ad's clicks are presented from.
class MPNativeAdDelegate {
 public:
  virtual ~MPNativeAdDelegate() = default;
  virtual std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() = 0;
};

// A loaded native ad of any network, over its adapter. It becomes the adapter's delegate and
// counts the impressions and clicks the adapter relays. Made with make_shared. Main thread.
class MPNativeAd : public MPNativeAdAdapterDelegate,
                   public std::enable_shared_from_this<MPNativeAd> {
 public:
  static std::shared_ptr<MPNativeAd> initWithAdAdapter(std::shared_ptr<MPNativeAdAdapter> adapter);
  explicit MPNativeAd(std::shared_ptr<MPNativeAdAdapter> adapter);
  ~MPNativeAd() override;

  const Value& properties() const { return adapter_->properties(); }
  const std::shared_ptr<MPNativeAdAdapter>& adapter() const { return adapter_; }

  // Draws the ad's texts and pictures into the rendering view's parts (pictures load through
  // the shared image loader) and attaches the adapter to `view`, detaching it from the view it
  // was drawn in before.
  void renderInView(const ui::ViewPtr& view, MPNativeAdRendering& rendering);
  // Detaches the adapter from the view the ad is drawn in.
  void detachFromView();
  ui::ViewPtr attachedView() const { return attachedView_.lock(); }

  std::shared_ptr<MPNativeAdDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPNativeAdDelegate> delegate) { delegate_ = std::move(delegate); }
  int impressionCount() const { return impressions_; }
  int clickCount() const { return clicks_; }

  // From the adapter.
  std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() override;
  bool respondsToNativeAdWillLogImpression() const override { return true; }
  void nativeAdWillLogImpression(MPNativeAdAdapter& adapter) override;
  bool respondsToNativeAdDidClick() const override { return true; }
  void nativeAdDidClick(MPNativeAdAdapter& adapter) override;

 private:
  std::shared_ptr<MPNativeAdAdapter> adapter_;
  std::weak_ptr<MPNativeAdDelegate> delegate_;
  std::weak_ptr<ui::View> attachedView_;
  int impressions_ = 0;
  int clicks_ = 0;
};

}  // namespace platform
