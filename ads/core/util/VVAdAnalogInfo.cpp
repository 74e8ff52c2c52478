/*
 * Gathers device readings into one JSON text and keeps the latest motion samples in state shared
 * by the whole process. updateMotionData starts the sensors, whose callbacks store a sample under
 * the mutex; getInfo merges in whatever is stored at that moment and does not wait for a new one.
 * The motion keys are therefore only as fresh as the last updateMotionData whose samples have
 * arrived.
 */
#include "ads/core/util/VVAdAnalogInfo.h"

#include <mutex>

#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVDevice.h"
#include "platform/app/MotionManager.h"
#include "platform/dispatch/OperationQueue.h"

namespace {

struct Motion {
  std::shared_ptr<platform::OperationQueue> queue =
      std::make_shared<platform::OperationQueue>("VVAdAnalogInfo motion");
  // Guards the samples, so no reader sees half of one.
  std::mutex mutex;
  platform::MotionManager::Vector acceleration;
  platform::MotionManager::Vector rotation;
};

// Allocated on first use and never freed, so a sample arriving while the process exits still finds
// live state.
Motion& motion() {
  static auto* state = new Motion;
  return *state;
}

}  // namespace

std::optional<std::string> VVAdAnalogInfo::getInfo() {
  auto battery = VVDevice::deviceBatteryInfo();
  platform::Value info = platform::Value::map({
      {"total_memory", VVDevice::freeMemoryCount()},
      {"available_memory", VVDevice::totalMemoryCount()},
      {"free_space", VVDevice::freeDiskCount()},
      {"battery", battery.level * 100.0f},
      {"charging", battery.state == 2 || battery.state == 3 ? 1 : 0},
  });
  const platform::Value motion = getMotionDataInfo();
  // The loop walks the map held inside motion, so that value is named to keep it alive until the
  // loop ends.
  for (const auto& [key, value] : *motion.asMap()) info.set(key, value);
  return VVAdUtility::getJSONStringFromObject(info);
}

platform::Value VVAdAnalogInfo::getMotionDataInfo() {
  auto& state = motion();
  std::lock_guard lock(state.mutex);
  return platform::Value::map({
      {"accelerometer_x", state.acceleration.x},
      {"accelerometer_y", state.acceleration.y},
      {"accelerometer_z", state.acceleration.z},
      {"rotation_x", state.rotation.x},
      {"rotation_y", state.rotation.y},
      {"rotation_z", state.rotation.z},
  });
}

void VVAdAnalogInfo::updateMotionData() {
  auto& state = motion();
  auto& sensors = platform::MotionManager::shared();
  sensors.startAccelerometerUpdates(state.queue, [](const platform::MotionManager::Vector& v) {
    {
      std::lock_guard lock(motion().mutex);
      motion().acceleration = v;
    }
    // Stops after a sample, so the sensor does not keep running; the lock is already released, so
    // this call is not made under the mutex.
    platform::MotionManager::shared().stopAccelerometerUpdates();
  });
  sensors.startGyroUpdates(state.queue, [](const platform::MotionManager::Vector& v) {
    {
      std::lock_guard lock(motion().mutex);
      motion().rotation = v;
    }
    platform::MotionManager::shared().stopGyroUpdates();
  });
}
