#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/VVAdDataModel.h"
#include "ads/core/VVAdSize.h"
#include "ads/core/util/VVAdPostData.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ViewController;
}

class VVDisplayAdAdapter;

// What an adapter tells the display controller. The optional calls do nothing by default.
class VVDisplayAdAdapterDelegate {
 public:
  virtual ~VVDisplayAdAdapterDelegate() = default;
  // A click-through; playerHandles: the controller opens the URL itself.
  virtual void adapterDidClick(VVDisplayAdAdapter& adapter, const std::optional<std::string>& url,
                               bool playerHandles) = 0;
  virtual void adapterDidLoad(VVDisplayAdAdapter& adapter) = 0;
  virtual void adapterDidFailWithError(VVDisplayAdAdapter& adapter,
                                       const platform::Error& error) = 0;
  virtual void adapterWillLogImpression(VVDisplayAdAdapter& adapter) = 0;
  virtual void adapterDidFinishHandlingClick(VVDisplayAdAdapter& /*adapter*/) {}
  virtual void adapterWillUnload(VVDisplayAdAdapter& /*adapter*/) {}
  virtual void adapterDidUnload(VVDisplayAdAdapter& /*adapter*/) {}
  // Which optional calls the delegate takes; the built-in adapters send it only those.
  virtual bool respondsToAdapterDidFinishHandlingClick() const { return false; }
  virtual bool respondsToAdapterWillUnload() const { return false; }
  virtual bool respondsToAdapterDidUnload() const { return false; }
};

// Turns one ad candidate into something the display controller shows: a view (banners,
// interstitials) or native data. The base is abstract: each operation a kind of adapter does not
// override throws "NSInternalInconsistencyException" ("[<class> <selector>] not implemented.").
// Main thread.
class VVDisplayAdAdapter : public std::enable_shared_from_this<VVDisplayAdAdapter> {
 public:
  VVDisplayAdAdapter() = default;
  explicit VVDisplayAdAdapter(std::weak_ptr<VVDisplayAdAdapterDelegate> delegate)
      : delegate_(std::move(delegate)) {}
  virtual ~VVDisplayAdAdapter() = default;
  VVDisplayAdAdapter(const VVDisplayAdAdapter&) = delete;
  VVDisplayAdAdapter& operator=(const VVDisplayAdAdapter&) = delete;

  // Starts loading; the adapter answers later (or before returning) with adapterDidLoad or
  // adapterDidFailWithError.
  virtual void loadAdData(const platform::Value& data, VVAdSize size, std::int32_t orientation,
                          const std::optional<std::string>& placementID,
                          std::int32_t minViewability);
  // The owner begins showing a banner or native ad.
  virtual void startAd();
  // Presents an interstitial from the controller; false when it cannot.
  virtual bool startAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& rootViewController);
  virtual void onImpressionWithExtraData(const platform::Value& extraData,
                                         const VVAdPostData& postData);
  virtual void onClickForViewController(
      const std::shared_ptr<platform::ui::ViewController>& viewController,
      const platform::Value& extraData);
  virtual void onVideoPlayWithExtraData(const platform::Value& extraData);
  virtual void onVideoSkipWithExtraData(const platform::Value& extraData);

  // The ad's view once loaded (banner, interstitial); null for native ads.
  const platform::ui::ViewPtr& adView() const { return adView_; }
  void setAdView(platform::ui::ViewPtr view) { adView_ = std::move(view); }
  // The ad's native data once loaded; null for view ads. Set means native.
  const std::shared_ptr<VVNativeAdDataModel>& nativeAdData() const { return nativeAdData_; }
  void setNativeAdData(std::shared_ptr<VVNativeAdDataModel> data) {
    nativeAdData_ = std::move(data);
  }
  std::shared_ptr<VVDisplayAdAdapterDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVDisplayAdAdapterDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // The one view message an adapter passes on: the ad view's frame.
  void setFrame(const platform::ui::Rect& frame);

  // The adapter's class name and address, as log lines show it.
  std::string description() const;

 protected:
  // Throws the abstract operation's exception for this adapter's class.
  [[noreturn]] void notImplemented(const char* selector) const;

 private:
  platform::ui::ViewPtr adView_;
  std::shared_ptr<VVNativeAdDataModel> nativeAdData_;
  std::weak_ptr<VVDisplayAdAdapterDelegate> delegate_;
};

// Maps a candidate's adapter id and a placement type (1 banner, 2 interstitial, 3 native) to an
// adapter class: the built-in classes of "AN" first, else a class named "VV<id>BannerAdAdapter",
// "VV<id>InterstitialAdAdapter" or "VV<id>NativeAdAdapter" registered in platform::ClassRegistry
// with VVDisplayAdAdapter as its base.
class VVAdAdapterManager {
 public:
  using Factory = std::function<std::shared_ptr<VVDisplayAdAdapter>()>;
  using Factories = std::map<std::string, Factory>;

  VVAdAdapterManager() = delete;

  // The ids the registry knows: "AN".
  static std::vector<std::string> registeredAdapters();
  // The class name for the id and type; none for a type outside 1 to 3.
  static std::optional<std::string> classNameForId(const std::string& adapterID,
                                                   std::int32_t placementType);
  // id -> factory of the built-in classes of the type: empty for type 0, none for types outside
  // 0 to 3.
  static std::optional<Factories> builtInClassesForPlacementType(std::int32_t placementType);
  // The adapter class's factory, or none.
  static std::optional<Factory> classForId(const std::string& adapterID,
                                           std::int32_t placementType);
  // The registered ids, in order, that have a class for the type.
  static std::vector<std::string> availableAdaptersForPlacementType(std::int32_t placementType);
  // A new adapter of that class, without a delegate; null when there is no class.
  static std::shared_ptr<VVDisplayAdAdapter> adapterInstanceForId(const std::string& adapterID,
                                                                  std::int32_t placementType);
};
