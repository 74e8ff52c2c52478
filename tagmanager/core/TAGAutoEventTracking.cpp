/*
 * Turns the platform's appearance callbacks into data layer pushes. A single hook reads a
 * process-wide mask and a mutex-guarded data layer pointer at each appearance change, so a new
 * value in either takes effect at the next change with nothing to reinstall.
 */
#include "tagmanager/core/TAGAutoEventTracking.h"

#include <atomic>
#include <mutex>

#include "platform/ui/ViewController.h"
#include "tagmanager/core/TAGAutoEventDataLayerAdapter.h"

namespace {

std::atomic<std::uint32_t> mask{0};

std::mutex& dataLayerMutex() {
  // Guards the data layer slot.
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TAGDataLayer>& dataLayerSlot() {
  static std::shared_ptr<TAGDataLayer> dataLayer;
  return dataLayer;
}

void screenChanged(platform::ui::ViewController& viewController,
                   platform::ui::AppearanceEvent event, bool) {
  const char* name = nullptr;
  // Other appearance events, and events whose bit is clear, leave the name null: mask 2 on
  // DidAppear gives 2 & 1 = 0, so nothing is pushed.
  if (event == platform::ui::AppearanceEvent::DidAppear &&
      (mask.load() & TAGAutoEventTracking::kActivityStartedBit)) {
    name = TAGAutoEventTracking::kActivityStartedEvent;
  } else if (event == platform::ui::AppearanceEvent::DidDisappear &&
             (mask.load() & TAGAutoEventTracking::kActivityEndedBit)) {
    name = TAGAutoEventTracking::kActivityEndedEvent;
  }
  if (!name) return;
  // pushSafely keeps a push-loop exception from unwinding into the platform's appearance code;
  // other exceptions still pass through.
  if (auto dataLayer = TAGAutoEventTracking::TAGdataLayer()) {
    dataLayer->pushSafely(
        TAGAutoEventDataLayerAdapter::dictionaryForViewController(viewController, name));
  }
}

}  // namespace

void TAGAutoEventTracking::load() {
  // The platform calls appearance hooks after the controller's own callback, once per change.
  static std::once_flag once;
  std::call_once(once, [] { platform::ui::ViewController::addAppearanceHook(screenChanged); });
}

void TAGAutoEventTracking::setTAGAutoEventMask(std::uint32_t newMask) {
  load();
  mask.store(newMask);
}

std::uint32_t TAGAutoEventTracking::TAGautoEventMask() { return mask.load(); }

void TAGAutoEventTracking::setTAGDataLayer(std::shared_ptr<TAGDataLayer> dataLayer) {
  load();
  std::lock_guard lock(dataLayerMutex());
  dataLayerSlot() = std::move(dataLayer);
}

std::shared_ptr<TAGDataLayer> TAGAutoEventTracking::TAGdataLayer() {
  // The lock covers only the copy of the pointer. The copy keeps the data layer alive through the
  // caller's push, and a listener may call setTAGDataLayer during that push without deadlocking on
  // this mutex.
  std::lock_guard lock(dataLayerMutex());
  return dataLayerSlot();
}
