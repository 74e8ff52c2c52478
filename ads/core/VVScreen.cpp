/*
 * Reads the main screen's scale and size, either from a cache filled on first use or afresh. The
 * cached getters go through filled(), which runs recomputeCachedState once and then returns the
 * shared atomics. The orientation getters skip the cache and check the thread on each call.
 */
#include "ads/core/VVScreen.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/Screen.h"

namespace {

// The Foundation version number of the last system that reports its bounds in portrait.
constexpr double kLastPortraitBoundsFoundationVersion = 1047.25;

// Atomic, so other threads may read the values once the main thread has filled them.
struct Cache {
  std::atomic<float> scale{0};
  std::atomic<float> nativeScale{0};
  std::atomic<float> width{0};
  std::atomic<float> height{0};
};

// Allocated once and not freed, so it stays usable during static destruction.
Cache& cache() {
  static auto* c = new Cache;
  return *c;
}

void requireMainThread() {
  if (!platform::RunLoop::isMainThread()) {
    throw platform::Exception("NSInternalInconsistencyException",
                              "This method must be called on the main thread");
  }
}

bool reportsBoundsInOrientation() {
  // The floor makes minor versions count as their whole number: 1047.9 becomes 1047 and is still
  // the old behaviour, 1048 is the new.
  return std::floor(platform::DeviceFacts::shared().foundationVersionNumber()) >
         kLastPortraitBoundsFoundationVersion;
}

const Cache& filled() {
  static std::once_flag once;
  // If the first use is off the main thread, the exception leaves the flag unset, and the next
  // call tries again.
  std::call_once(once, [] { VVScreen::recomputeCachedState(); });
  return cache();
}

}  // namespace

void VVScreen::recomputeCachedState() {
  requireMainThread();
  auto& screen = platform::ui::Screen::main();
  auto& c = cache();
  float scale = static_cast<float>(screen.scale());
  c.scale = scale;
  // This platform keeps one scale for both.
  c.nativeScale = scale;
  auto bounds = screen.bounds();
  c.width = static_cast<float>(bounds.size.width);
  c.height = static_cast<float>(bounds.size.height);
}

float VVScreen::scale() { return filled().scale; }

float VVScreen::nativeScale() { return filled().nativeScale; }

VVAdCGSize VVScreen::size() {
  const auto& c = filled();
  return {c.width, c.height};
}

int VVScreen::orientation() {
  requireMainThread();
  return static_cast<int>(platform::Application::sharedApplication()->statusBarOrientation());
}

VVAdCGSize VVScreen::sizeInOrientation() {
  requireMainThread();
  auto bounds = platform::ui::Screen::main().bounds();
  VVAdCGSize size{static_cast<float>(bounds.size.width), static_cast<float>(bounds.size.height)};
  int current = orientation();
  // In either landscape orientation the old systems' 320 x 480 becomes 480 x 320; newer systems
  // have already turned the bounds.
  if (!reportsBoundsInOrientation() && (current == 3 || current == 4)) {
    std::swap(size.width, size.height);
  }
  return size;
}

VVAdCGRect VVScreen::boundsInOrientation() { return {0, 0, sizeInOrientation()}; }
