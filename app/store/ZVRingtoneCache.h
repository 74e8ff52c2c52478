#pragma once

#include "app/store/ZVCache.h"

// The stored ringtones: the user's list, collection members and ringtones made on the device.
class ZVRingtoneCache : public ZVCache {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.Zorvik.ZVRingtoneCache";

  std::string errorDomain() const override { return kErrorDomain; }
  std::string entityClassName() const override { return "ZVZorvikRingtone"; }
  std::string managedObjectClassName() const override { return "ZVRingtoneManagedObject"; }
  const platform::store::ModelClass& entityClass() const override {
    return ZVZorvikRingtone::modelClassInfo();
  }
};
