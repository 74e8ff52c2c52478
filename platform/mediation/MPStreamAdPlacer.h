#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediation/MPAdPlacementMap.h"
#include "platform/mediation/MPNativeAd.h"
#include "platform/mediation/MPStaticNativeAdRenderer.h"

namespace platform {

// What the table and collection placers share: the ads of one ad unit loaded for the rows of a
// list's first section, and where they stand. Each load asks as many native ads as the unit's
// positions take among the list's rows at that moment, one request each; every ad that arrives
// is placed and the list is told to reload. Main thread.
class MPStreamAdPlacer : public MPNativeAdDelegate,
                         public std::enable_shared_from_this<MPStreamAdPlacer> {
 public:
  // `contentCount` answers the rows of the list's own first section; `adsChanged` reloads the
  // list.
  MPStreamAdPlacer(std::vector<MPNativeAdRendererConfiguration> rendererConfigurations,
                   std::weak_ptr<ui::ViewController> viewController,
                   std::function<std::size_t()> contentCount, std::function<void()> adsChanged)
      : rendererConfigurations_(std::move(rendererConfigurations)),
        viewController_(std::move(viewController)),
        contentCount_(std::move(contentCount)),
        adsChanged_(std::move(adsChanged)) {}

  // Forgets the ads of an earlier load and asks for the unit's. A unit the bundle does not
  // configure places nothing.
  void loadAdsForAdUnitID(const std::string& adUnitID);

  // Places the ads among that many rows of the list's own; answers the rows with the ads.
  std::size_t updateForContentCount(std::size_t contentCount);
  const MPAdPlacementMap& map() const { return map_; }
  // The ad shown at a row of the first section, or null.
  std::shared_ptr<MPNativeAd> adAtRow(std::size_t row) const;
  const std::vector<std::shared_ptr<MPNativeAd>>& ads() const { return ads_; }
  const std::string& adUnitID() const { return adUnitID_; }
  // The settings ads are drawn with (the first configuration's); null without one.
  const MPStaticNativeAdRendererSettings* rendererSettings() const {
    return rendererConfigurations_.empty() ? nullptr : &rendererConfigurations_.front().settings;
  }
  // The reuse identifier of the ad cells.
  std::string adCellIdentifier() const;

  // Clicks present from the placer's controller.
  std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() override {
    return viewController_.lock();
  }

 private:
  std::vector<MPNativeAdRendererConfiguration> rendererConfigurations_;
  std::weak_ptr<ui::ViewController> viewController_;
  std::function<std::size_t()> contentCount_;
  std::function<void()> adsChanged_;
  std::string adUnitID_;
  MPAdPlacementMap map_;
  std::vector<std::shared_ptr<MPNativeAd>> ads_;
  // Answers of an earlier load are dropped.
  std::uint64_t generation_ = 0;
};

}  // namespace platform
