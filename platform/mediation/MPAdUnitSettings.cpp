/*
 * Turns an ad unit's dictionary in the main bundle into typed settings, and starts a waterfall
 * from its list of networks. Bad entries are dropped one at a time, so the rest of the unit still
 * works. A unit without a dictionary yields nullopt, which the ad classes report as a failed load.
 */
#include "platform/mediation/MPAdUnitSettings.h"

#include <algorithm>

#include "platform/app/Bundle.h"
#include "platform/mediation/MPLogging.h"

namespace platform {

std::optional<MPAdUnitConfiguration> MPAdUnitConfiguration::forAdUnitID(
    const std::string& adUnitID) {
  auto bundle = Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  const Value& unit = bundle->objectForInfoDictionaryKey(kSettingKey)[adUnitID];
  if (!unit.isMap()) return std::nullopt;
  return fromSetting(adUnitID, unit);
}

MPAdUnitConfiguration MPAdUnitConfiguration::fromSetting(const std::string& adUnitID,
                                                         const Value& setting) {
  MPAdUnitConfiguration configuration;
  configuration.adUnitID = adUnitID;
  if (const Value::List* events = setting["CustomEvents"].asList()) {
    for (const Value& event : *events) {
      const std::string* className = event["Class"].string();
      if (!className || className->empty()) {
        MPLogError("Ad unit " + adUnitID + " names a custom event without a class; skipped");
        continue;
      }
      // Info that is missing or not a dictionary becomes an empty one, so an event is handed a map
      // in either case.
      const Value& info = event["Info"];
      configuration.customEvents.push_back({*className, info.isMap() ? info : Value(ValueMap())});
    }
  }
  if (const Value::List* positions = setting["FixedPositions"].asList()) {
    for (const Value& position : *positions) {
      // The fallback of -1 sends unreadable values down the same path as negative ones, before the
      // cast to unsigned could make them huge.
      const std::int64_t row = position.intOr(-1);
      if (row < 0) {
        MPLogError("Ad unit " + adUnitID + " has a fixed position that is not a row; skipped");
        continue;
      }
      configuration.fixedPositions.push_back(static_cast<std::size_t>(row));
    }
    // The placement walk takes positions in stored order and its lookups are binary searches, so
    // they must ascend without repeats: 5, 1, 5 becomes 1, 5.
    std::sort(configuration.fixedPositions.begin(), configuration.fixedPositions.end());
    configuration.fixedPositions.erase(
        std::unique(configuration.fixedPositions.begin(), configuration.fixedPositions.end()),
        configuration.fixedPositions.end());
  }
  // A negative interval counts as 0, which means no repetition.
  configuration.repeatingInterval =
      static_cast<std::size_t>(std::max<std::int64_t>(0, setting["RepeatingInterval"].intOr(0)));
  return configuration;
}

std::optional<MPCustomEventWaterfall> MPCustomEventWaterfall::forLoad(const std::string& adUnitID,
                                                                      const char* kind) {
  auto configuration = MPAdUnitConfiguration::forAdUnitID(adUnitID);
  if (!configuration) {
    MPLogInfo("No networks are configured for ad unit " + adUnitID);
    return std::nullopt;
  }
  MPLogInfo(std::string("Loading ") + kind + " ad unit " + adUnitID);
  // A configured unit with no usable events still gives a waterfall, whose first next() is null.
  return MPCustomEventWaterfall(std::move(configuration->customEvents));
}

}  // namespace platform
