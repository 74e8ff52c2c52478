/*
 * Resolves one process-wide source of advertising data and hands out shared pointers to it.
 * shared() and setProvider() work on the same ProviderState under its mutex, and whichever runs
 * first settles it, so a provider set in code beforehand keeps the registry from being asked.
 */
#include "tagmanager/container/functions/TAGAdIdAccess.h"

#include <mutex>

#include "platform/app/ClassRegistry.h"

namespace {

class NoProvider final : public TAGAdIdAccess {
 public:
  std::string retrieveId() const override { return ""; }
  bool retrieveTrackingFlag() const override { return false; }
};

struct ProviderState {
  // Guards the fields below.
  std::mutex mutex;
  bool settled = false;
  std::shared_ptr<const TAGAdIdAccess> provider;
};

ProviderState& state() {
  static ProviderState s;
  return s;
}

}  // namespace

std::shared_ptr<const TAGAdIdAccess> TAGAdIdAccess::shared() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.settled) {
    // Creation runs with the mutex held, so a provider's constructor must not call shared() or
    // setProvider().
    s.provider = platform::ClassRegistry::shared().make<TAGAdIdAccess>(kProviderClassName);
    s.settled = true;
  }
  // Reached after a failed lookup and after setProvider(nullptr); the fallback is stored, so later
  // calls reuse it.
  if (!s.provider) s.provider = std::make_shared<NoProvider>();
  return s.provider;
}

void TAGAdIdAccess::setProvider(std::shared_ptr<const TAGAdIdAccess> provider) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.provider = std::move(provider);
  s.settled = true;
}
