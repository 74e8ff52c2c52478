/*
 * Carries a service's list-changed signal over the default notification center. Registration,
 * posting and removal all pass the service itself as the object, so two services with the same
 * notification name do not hear each other.
 */
#include "app/services/ZVEntityService.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/NotificationCenter.h"

ZVEntityService::~ZVEntityService() = default;

std::string ZVEntityService::errorDomain() const { return "viz.vesk.Zorvik." + className(); }

void ZVEntityService::addEntityServiceObserver(
    const std::shared_ptr<ZVEntityServiceObserver>& observer) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (!observer || !observer->handlesEntitiesListChanged()) return;
  // A strong capture would keep the observer alive as long as its registration; with the weak one,
  // a post after its release finds lock() null and calls nothing.
  std::weak_ptr<ZVEntityServiceObserver> weak = observer;
  addRESObserver(
      observer.get(),
      [weak] {
        if (auto strong = weak.lock()) strong->entitiesListChanged();
      },
      observerNotificationName());
}

void ZVEntityService::addRESObserver(const void* owner, std::function<void()> selector,
                                     const std::string& notificationName) {
  if (!selector || notificationName.empty()) return;
  platform::NotificationCenter::defaultCenter().addObserver(
      owner, notificationName, this,
      [selector = std::move(selector)](const platform::Notification&) { selector(); });
}

// Only the registration under observerNotificationName() goes; one made through addRESObserver
// with another name stays. Without a name there is nothing to remove, since addRESObserver refuses
// an empty one.
void ZVEntityService::removeEntityServiceObserver(const void* observer) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (observerNotificationName().empty()) return;
  platform::NotificationCenter::defaultCenter().removeObserver(observer, observerNotificationName(),
                                                               this);
}

void ZVEntityService::notifyEntitiesListChanged() {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (observerNotificationName().empty()) return;
  platform::NotificationCenter::defaultCenter().post(observerNotificationName(), this);
}
