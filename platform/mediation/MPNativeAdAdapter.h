#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ViewController;
}

namespace platform {

class MPNativeAdAdapter;

// What a network's native ad adapter tells the framework. The two reports are optional: an
// implementer says with the flags whether it takes them.
class MPNativeAdAdapterDelegate {
 public:
  virtual ~MPNativeAdAdapterDelegate() = default;
  virtual std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() = 0;
  virtual bool respondsToNativeAdWillLogImpression() const { return false; }
  virtual void nativeAdWillLogImpression(MPNativeAdAdapter& /*adapter*/) {}
  virtual bool respondsToNativeAdDidClick() const { return false; }
  virtual void nativeAdDidClick(MPNativeAdAdapter& /*adapter*/) {}
};

// A loaded native ad of some network as the framework sees it: its properties (the keys of
// MPNativeAdConstants.h and the network's own) and the view it is drawn in.
class MPNativeAdAdapter {
 public:
  virtual ~MPNativeAdAdapter() = default;
  virtual const Value& properties() const = 0;
  virtual std::optional<URL> defaultActionURL() const = 0;
  virtual double requiredSecondsForImpression() const { return 0; }
  virtual bool enableThirdPartyImpressionTracking() const { return false; }
  virtual bool enableThirdPartyClickTracking() const { return false; }
  // The ad is about to be drawn in the view, or no longer is.
  virtual void willAttachToView(const ui::ViewPtr& /*view*/) {}
  virtual void didDetachFromView(const ui::ViewPtr& /*view*/) {}

  std::shared_ptr<MPNativeAdAdapterDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPNativeAdAdapterDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 private:
  std::weak_ptr<MPNativeAdAdapterDelegate> delegate_;
};

}  // namespace platform
