/*
 * Loads the ads of one unit and keeps them in step with the placement map. A load replaces the
 * map, sizes itself by the list's current rows and starts one request per slot; each ad that
 * arrives joins ads_ and triggers the change callback. The list then asks for its row count, which
 * updates the map, and looks up ads by row.
 */
#include "platform/mediation/MPStreamAdPlacer.h"

#include "platform/mediation/MPAdUnitSettings.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPMediationJournal.h"
#include "platform/mediation/MPNativeAdRequest.h"

namespace platform {

void MPStreamAdPlacer::loadAdsForAdUnitID(const std::string& adUnitID) {
  adUnitID_ = adUnitID;
  ads_.clear();
  // The number is captured by the requests below; a later load raises it, so their answers no
  // longer match and are dropped.
  const std::uint64_t generation = ++generation_;
  auto configuration = MPAdUnitConfiguration::forAdUnitID(adUnitID);
  if (!configuration) {
    MPLogInfo("No networks are configured for ad unit " + adUnitID + "; no ads are placed");
    map_ = MPAdPlacementMap();
    return;
  }
  map_ = MPAdPlacementMap(configuration->fixedPositions, configuration->repeatingInterval);
  const std::size_t slots = map_.adSlotsFor(contentCount_ ? contentCount_() : 0);
  // A weak reference, so that waiting requests do not keep the placer alive.
  std::weak_ptr<MPStreamAdPlacer> weak = weak_from_this();
  for (std::size_t i = 0; i < slots; ++i) {
    auto request =
        MPNativeAdRequest::requestWithAdUnitIdentifier(adUnitID, rendererConfigurations_);
    request->startWithCompletionHandler(
        [weak, generation](const std::shared_ptr<MPNativeAdRequest>&,
                           const std::shared_ptr<MPNativeAd>& ad, const OptionalError& error) {
          auto self = weak.lock();
          if (!self || self->generation_ != generation) return;
          if (!ad) {
            MPLogInfo("A native ad of ad unit " + self->adUnitID_ + " did not load" +
                      (error ? ": " + error->toString() : std::string()));
            return;
          }
          ad->setDelegate(self);
          // Ads are kept in order of arrival: if the second request answers first, its ad gets
          // index 0.
          self->ads_.push_back(ad);
          MPMediationJournal::record("native " + self->adUnitID_ + ": ad " +
                                     std::to_string(self->ads_.size()) + " placed");
          if (self->adsChanged_) self->adsChanged_();
        });
  }
}

std::size_t MPStreamAdPlacer::updateForContentCount(std::size_t contentCount) {
  // The map is given the ads that have arrived, not the slots requested.
  map_.update(contentCount, ads_.size());
  return map_.adjustedCount();
}

std::shared_ptr<MPNativeAd> MPStreamAdPlacer::adAtRow(std::size_t row) const {
  const auto index = map_.adIndexAtRow(row);
  // A row without an ad index, or with one beyond the ads held, gives null.
  return index && *index < ads_.size() ? ads_[*index] : nullptr;
}

std::string MPStreamAdPlacer::adCellIdentifier() const {
  const auto* settings = rendererSettings();
  return "MPNativeAdCell." + (settings ? settings->renderingViewClass : std::string());
}

}  // namespace platform
