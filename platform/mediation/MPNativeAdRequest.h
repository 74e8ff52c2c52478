#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/mediation/MPAdUnitSettings.h"
#include "platform/mediation/MPNativeCustomEvent.h"
#include "platform/mediation/MPStaticNativeAdRenderer.h"

namespace platform {

class MPNativeAd;

// One native ad of an ad unit: walks the unit's networks in order, making a new native custom
// event for each, until one loads. The request keeps itself alive until it has answered. Main
// thread.
class MPNativeAdRequest : public MPNativeCustomEventDelegate,
                          public std::enable_shared_from_this<MPNativeAdRequest> {
 public:
  // The ad, or the error of the last network tried (not configured, or no network filled:
  // MPNativeAdErrorAdUnitNotConfigured and MPNativeAdErrorNoInventory).
  using Handler = Completion<const std::shared_ptr<MPNativeAdRequest>&,
                             const std::shared_ptr<MPNativeAd>&, const OptionalError&>;

  static std::shared_ptr<MPNativeAdRequest> requestWithAdUnitIdentifier(
      const std::string& adUnitID,
      std::vector<MPNativeAdRendererConfiguration> rendererConfigurations = {});
  MPNativeAdRequest(std::string adUnitID,
                    std::vector<MPNativeAdRendererConfiguration> rendererConfigurations)
      : adUnitID_(std::move(adUnitID)),
        rendererConfigurations_(std::move(rendererConfigurations)) {}
  ~MPNativeAdRequest() override;

  // Starts the request; the handler is called once (at once when nothing is configured).
  void startWithCompletionHandler(Handler handler);

  const std::string& adUnitID() const { return adUnitID_; }
  const std::vector<MPNativeAdRendererConfiguration>& rendererConfigurations() const {
    return rendererConfigurations_;
  }
  const std::shared_ptr<MPNativeCustomEvent>& customEvent() const { return customEvent_; }

  void nativeCustomEventDidLoadAd(MPNativeCustomEvent& event,
                                  const std::shared_ptr<MPNativeAd>& ad) override;
  void nativeCustomEventDidFailToLoadAdWithError(MPNativeCustomEvent& event,
                                                 const Error& error) override;

 private:
  void requestNextNetwork(OptionalError lastError);
  void finish(const std::shared_ptr<MPNativeAd>& ad, const OptionalError& error);

  std::string adUnitID_;
  std::vector<MPNativeAdRendererConfiguration> rendererConfigurations_;
  std::shared_ptr<MPNativeCustomEvent> customEvent_;
  std::optional<MPCustomEventWaterfall> waterfall_;
  Handler handler_;
  // Holds the request while it waits for a network.
  std::shared_ptr<MPNativeAdRequest> self_;
};

}  // namespace platform
