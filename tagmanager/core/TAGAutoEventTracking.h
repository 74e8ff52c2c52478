#pragma once

// Screen events pushed into the data layer on their own: once installed, every view controller
// that has appeared (bit 0 of the mask) or disappeared (bit 1) pushes
// TAGAutoEventDataLayerAdapter's map with "tm.activity_started" or "tm.activity_ended" into the
// data layer handed over by the tag manager, after the controller's own callback ran. The mask
// starts at 0, so nothing is pushed until a caller sets it; without a data layer nothing is pushed.
// A runaway loop of pushes that such an event starts is logged and dropped.

#include <cstdint>
#include <memory>

#include "tagmanager/core/TAGDataLayer.h"

class TAGAutoEventTracking {
 public:
  static constexpr std::uint32_t kActivityStartedBit = 1;
  static constexpr std::uint32_t kActivityEndedBit = 2;
  static constexpr const char* kActivityStartedEvent = "tm.activity_started";
  static constexpr const char* kActivityEndedEvent = "tm.activity_ended";

  // Both setters install the appearance hooks (once per process). Any thread.
  static void setTAGAutoEventMask(std::uint32_t mask);
  static std::uint32_t TAGautoEventMask();
  static void setTAGDataLayer(std::shared_ptr<TAGDataLayer> dataLayer);
  static std::shared_ptr<TAGDataLayer> TAGdataLayer();

  // Installs the hooks on the platform's view controllers; later calls do nothing.
  static void load();
};
