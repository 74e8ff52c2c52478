#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Executor.h"

namespace platform {

// The device's motion sensors. This machine has none: samples come from a provider the host
// installs (none by default, so no update is ever delivered). Each start delivers the provider's
// current reading once to the handler on the given queue, unless the updates are stopped or
// started again before it runs. Thread-safe.
class MotionManager {
 public:
  struct Vector {
    double x = 0;
    double y = 0;
    double z = 0;
  };
  // Readings of the accelerometer (in g) and the gyroscope (radians per second).
  struct Reading {
    Vector acceleration;
    Vector rotationRate;
  };
  using Provider = std::function<std::optional<Reading>()>;
  using Handler = std::function<void(const Vector&)>;

  static MotionManager& shared();

  void setProvider(Provider provider);

  void startAccelerometerUpdates(std::shared_ptr<Executor> queue, Handler handler);
  void stopAccelerometerUpdates();
  void startGyroUpdates(std::shared_ptr<Executor> queue, Handler handler);
  void stopGyroUpdates();

 private:
  struct Updates;
  void start(const std::shared_ptr<Updates>& updates, std::shared_ptr<Executor> queue,
             Handler handler, bool acceleration);
  MotionManager();

  // Guards the provider.
  std::mutex mutex_;
  Provider provider_;
  std::shared_ptr<Updates> accelerometer_;
  std::shared_ptr<Updates> gyro_;
};

}  // namespace platform
