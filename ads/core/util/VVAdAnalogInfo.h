#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The device's "analog" state as a small JSON document: memory, disk, battery and the latest
// motion sample. It rides on every tracking ping and is handed to ad web pages. Any thread.
class VVAdAnalogInfo {
 public:
  // Compact JSON of the eleven keys; none when it cannot be written.
  static std::optional<std::string> getInfo();
  // The six motion keys with the latest samples (0 before the first).
  static platform::Value getMotionDataInfo();
  // Asks the motion sensors for one accelerometer and one gyroscope sample, stored when they
  // arrive on the motion queue.
  static void updateMotionData();
};
