#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

// One network the framework asks for an ad unit: the custom event's class name and the info the
// event is given (the network's own keys, such as its placement id).
struct MPCustomEventEntry {
  std::string className;
  Value info;
};

// What the framework knows of an ad unit. Outside a device there is no mediation server to ask,
// so ad units come from the main bundle's "MediationAdUnits" setting: a dictionary from ad unit id
// to a dictionary with
//   "CustomEvents"       the networks in the order they are tried: dictionaries with "Class"
//                        (the custom event's class name) and "Info" (a dictionary),
//   "FixedPositions"     for placers: the rows (or items) that hold an ad, counted in the list
//                        with its ads,
//   "RepeatingInterval"  for placers: after the last fixed position, an ad every that many rows
//                        (0 or absent: none).
// Entries that do not have this shape are skipped with a log line.
struct MPAdUnitConfiguration {
  std::string adUnitID;
  std::vector<MPCustomEventEntry> customEvents;
  std::vector<std::size_t> fixedPositions;
  std::size_t repeatingInterval = 0;

  static constexpr const char* kSettingKey = "MediationAdUnits";

  // The main bundle's entry for the ad unit (read afresh), or nullopt when it has none.
  static std::optional<MPAdUnitConfiguration> forAdUnitID(const std::string& adUnitID);
  // Reads one ad unit's dictionary.
  static MPAdUnitConfiguration fromSetting(const std::string& adUnitID, const Value& setting);
};

// The networks of one load, in the order they are tried.
class MPCustomEventWaterfall {
 public:
  explicit MPCustomEventWaterfall(std::vector<MPCustomEventEntry> entries)
      : entries_(std::move(entries)) {}
  // The networks of a new load of the ad unit (a "banner", "interstitial" or "native" one, for
  // the log); nullopt when the bundle does not configure the unit.
  static std::optional<MPCustomEventWaterfall> forLoad(const std::string& adUnitID,
                                                       const char* kind);
  // The next network to try, or null once all were tried.
  const MPCustomEventEntry* next() {
    return next_ < entries_.size() ? &entries_[next_++] : nullptr;
  }

 private:
  std::vector<MPCustomEventEntry> entries_;
  std::size_t next_ = 0;
};

}  // namespace platform
