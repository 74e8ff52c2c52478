#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

class ANLClientIdStore;

// The parameters a tracker puts on every hit: its own (set by callers), the defaults of the app,
// values computed at send time (language, device, screen counter, client id, ...) and the forced
// protocol values. A tracker sends a copy overridden by the hit; the dispatcher turns the copy
// into the final dictionary with buildDictionary() on "ANLThread".
//
// Not thread-safe: a tracker calls its model under its own lock; copies belong to one thread.
// The screen counter and the cache buster are process-wide atomics.
class ANLTrackerModel {
 public:
  // Without a store the model keeps its client id in memory (tests), with a warning.
  explicit ANLTrackerModel(std::shared_ptr<ANLClientIdStore> dataStore = nullptr);

  // The model's own value for the key, else the computed one; nothing for a key that is neither
  // set nor computed. A null Value is the marker of a parameter cleared on purpose.
  std::optional<platform::Value> valueForKey(std::string_view key) const;
  // Stores the value (a null Value stores the marker).
  void setValue(platform::Value value, const std::string& key);

  // The final parameters: required keys (computed unless set; a missing one gets the marker),
  // then the model's own, then the forced ones; an empty or cleared "&cid" takes the store's
  // client id; "&z" takes the next cache buster.
  platform::ValueMap buildDictionary();

  std::shared_ptr<ANLTrackerModel> copy() const;
  // A copy whose parameters are overwritten by every entry of the hit; this model is unchanged.
  std::shared_ptr<ANLTrackerModel> copyWithOverride(const platform::ValueMap& hit) const;

  // Advances the screen counter ("&a") shared by all trackers; past the largest 32-bit signed
  // value it starts again at 1.
  static void willSendScreenView();

  // Computed values.
  std::string language() const;
  std::string deviceModelVersion() const;
  std::string screenResolution() const;
  std::string dataSource() const { return "app"; }
  std::string clientId() const;
  std::string adServingId() const;
  // The next value of the process-wide cache buster; each call adds one.
  static std::string cacheBuster();
  // How often the advertising id changed within the last day (the count restarts after a day).
  std::string crc() const;
  // There is no advertising-id provider on this platform: no "&idfa" and no "&ate".
  std::optional<std::string> idfa() const { return std::nullopt; }
  std::optional<std::string> adTargetingEnabled() const { return std::nullopt; }

  // Class-wide values, made on first use.
  static const platform::ValueMap& defaultParameters();
  static const platform::ValueMap& forcedParameters();
  static const std::vector<std::string>& requiredParameters();

  const platform::ValueMap& parameters() const { return parameters_; }
  void setParameters(platform::ValueMap parameters) { parameters_ = std::move(parameters); }
  bool allowIDFACollection() const { return allowIDFACollection_; }
  void setAllowIDFACollection(bool allow) { allowIDFACollection_ = allow; }
  const std::shared_ptr<ANLClientIdStore>& dataStore() const { return dataStore_; }
  void setDataStore(std::shared_ptr<ANLClientIdStore> store) { dataStore_ = std::move(store); }

  // The screen counter as sent ("&a"); tests set it to check the wrap-around.
  static std::int32_t screenCounter();
  static void setScreenCounter(std::int32_t value);

 private:
  std::optional<platform::Value> computedValue(std::string_view key) const;

  bool allowIDFACollection_ = false;
  platform::ValueMap parameters_;
  std::shared_ptr<ANLClientIdStore> dataStore_;
};
