/*
 * Passes a provider's current reading to a handler through an executor, at most once per start.
 * Both sensors go through start, each with its own Updates record, which the queued closure shares
 * and checks before it calls the handler.
 */
#include "platform/app/MotionManager.h"

namespace platform {

// One kind of update: whether it runs, and a generation that a restart or stop moves on, so a
// delivery queued before a stop does not run.
struct MotionManager::Updates {
  std::mutex mutex;
  unsigned long generation = 0;
  bool running = false;
};

MotionManager::MotionManager()
    : accelerometer_(std::make_shared<Updates>()), gyro_(std::make_shared<Updates>()) {}

MotionManager& MotionManager::shared() {
  static auto* manager = new MotionManager;
  return *manager;
}

void MotionManager::setProvider(Provider provider) {
  std::lock_guard lock(mutex_);
  provider_ = std::move(provider);
}

void MotionManager::start(const std::shared_ptr<Updates>& updates,
                          std::shared_ptr<Executor> queue, Handler handler, bool acceleration) {
  // Copied so the provider runs with no lock held and may itself call setProvider.
  Provider provider;
  {
    std::lock_guard lock(mutex_);
    provider = provider_;
  }
  unsigned long generation;
  {
    std::lock_guard lock(updates->mutex);
    // Moved on even when nothing gets queued. After start (1), stop and start (2), running is true
    // again, but the first closure still holds 1 and drops out.
    generation = ++updates->generation;
    updates->running = true;
  }
  if (!provider || !queue || !handler) return;
  auto reading = provider();
  if (!reading) return;
  Vector sample = acceleration ? reading->acceleration : reading->rotationRate;
  queue->execute([updates, generation, sample, handler = std::move(handler)] {
    {
      std::lock_guard lock(updates->mutex);
      if (!updates->running || updates->generation != generation) return;
    }
    // Called after the lock is released, so the handler may stop or restart the updates itself.
    handler(sample);
  });
}

void MotionManager::startAccelerometerUpdates(std::shared_ptr<Executor> queue, Handler handler) {
  start(accelerometer_, std::move(queue), std::move(handler), true);
}

void MotionManager::stopAccelerometerUpdates() {
  std::lock_guard lock(accelerometer_->mutex);
  // Clearing the flag is enough to drop a queued delivery; the next start changes the generation.
  accelerometer_->running = false;
}

void MotionManager::startGyroUpdates(std::shared_ptr<Executor> queue, Handler handler) {
  start(gyro_, std::move(queue), std::move(handler), false);
}

void MotionManager::stopGyroUpdates() {
  std::lock_guard lock(gyro_->mutex);
  gyro_->running = false;
}

}  // namespace platform
