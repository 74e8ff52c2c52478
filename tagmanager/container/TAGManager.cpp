/*
 * Holds the process's shared tag manager and each manager's table of open containers, and links
 * the data layer, the containers and the two dispatchers. An update pushed to the data layer
 * reaches a listener, which hands the event's name to the manager, and the manager has its open
 * containers evaluate their tags. One lock covers the shared pointer; a second, one per manager,
 * covers the table and the server address. A manager is usable only once setUp has given it a data
 * layer, which initWithSameInstance does before it shares the manager.
 */
#include "tagmanager/container/TAGManager.h"

#include <chrono>

#include "analytics/ANL.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/container/functions/TAGAdwordsClickReferrerListener.h"
#include "tagmanager/container/hits/TAGDispatcher.h"
#include "tagmanager/core/TAGAutoEventTracking.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"
#include "tagmanager/core/TAGLog.h"

namespace {

// Guards sharedInstance.
std::mutex instanceMutex;
std::shared_ptr<TAGManager> sharedInstance;

// Runs every open container's tags for each pushed "event". Holds its manager weakly: the
// manager's data layer holds the listener.
class TAGManagerListener final : public TAGDataLayerListener {
 public:
  explicit TAGManagerListener(std::weak_ptr<TAGManager> tagManager)
      : tagManager_(std::move(tagManager)) {}
  void changed(const TAGMapPtr& update) override {
    // An update may be null or carry no "event" key; either way no tags run.
    auto event = update ? update->objectForKey("event") : nullptr;
    if (!event) return;
    if (auto manager = tagManager_.lock())
      manager->refreshTagsInAllContainers(event->description());
  }

 private:
  std::weak_ptr<TAGManager> tagManager_;
};

}  // namespace

std::shared_ptr<TAGManager> TAGManager::instance() { return initWithSameInstance(true); }

std::shared_ptr<TAGManager> TAGManager::existingInstance() {
  std::lock_guard lock(instanceMutex);
  return sharedInstance;
}

std::shared_ptr<TAGManager> TAGManager::initWithSameInstance(
    bool sameInstance, std::shared_ptr<TAGDataLayerPersistentStore> store) {
  std::lock_guard lock(instanceMutex);
  // A store passed in is ignored when the shared manager is returned. Otherwise the new manager
  // takes the shared place, and a former one lives on for whoever still holds it.
  if (sharedInstance && sameInstance) return sharedInstance;
  auto manager = std::make_shared<TAGManager>(Private{});
  // This cannot move into the constructor: weak_from_this() is empty until make_shared has
  // returned, and the listener would never find its manager. The lock held here is not recursive,
  // so nothing setUp runs on this thread may ask for the shared instance.
  manager->setUp(std::move(store));
  sharedInstance = manager;
  return manager;
}

void TAGManager::clearManagerInstance() {
  std::lock_guard lock(instanceMutex);
  sharedInstance.reset();
}

TAGManager::TAGManager(Private) {}

void TAGManager::setUp(std::shared_ptr<TAGDataLayerPersistentStore> store) {
  if (!store) store = std::make_shared<TAGDataLayerPersistentStoreImpl>();
  dataLayer_ = TAGDataLayer::dataLayerWithPersistentStore(std::move(store));
  dataLayer_->registerListener(std::make_shared<TAGManagerListener>(weak_from_this()));
  dataLayer_->registerListener(std::make_shared<TAGAdwordsClickReferrerListener>());
  TAGAutoEventTracking::setTAGDataLayer(dataLayer_);
}

// Waits in slices of 20 ms and asks keepWaiting only after a slice ended with saves still pending.
// If it turns false 50 ms into the wait, it is asked at about 60 ms, and the grace then ends at
// about 560 ms.
void TAGManager::finishPendingSaves(const std::function<bool()>& keepWaiting) {
  if (!keepWaiting) return dataLayer_->finishPendingSaves();
  constexpr auto kSlice = std::chrono::milliseconds(20);
  while (!dataLayer_->finishPendingSaves(std::chrono::steady_clock::now() + kSlice)) {
    // What runs stops at its next statement; past a short grace the end waits no more (a save cut
    // short then leaves the file as it was).
    constexpr auto kGrace = std::chrono::milliseconds(500);
    if (!keepWaiting())
      return dataLayer_->abandonPendingSaves(std::chrono::steady_clock::now() + kGrace);
  }
}

std::shared_ptr<TAGContainer> TAGManager::openContainerById(
    const std::string& containerId, std::shared_ptr<TAGContainerCallback> callback) {
  std::shared_ptr<TAGContainer> container;
  {
    std::lock_guard lock(mutex_);
    if (containers_.count(containerId)) {
      TAGLog::error("Container id: " + containerId + " has already been opened");
      return nullptr;
    }
    container = containerById(containerId);
    if (ctfeServerAddress_) container->setCtfeServerAddress(ctfeServerAddress_);
    // Registered before loading starts, so a callback that looks the id up finds the container,
    // and a second open of the id is turned away.
    containers_[containerId] = container;
  }
  // Runs after the lock is released, so other threads can use the table while the container loads.
  container->loadWithCallback(std::move(callback));
  return container;
}

std::shared_ptr<TAGContainer> TAGManager::containerById(const std::string& containerId) {
  return TAGContainer::initWithId(containerId, shared_from_this());
}

std::shared_ptr<TAGContainer> TAGManager::getContainerById(const std::string& containerId) const {
  std::lock_guard lock(mutex_);
  auto found = containers_.find(containerId);
  return found == containers_.end() ? nullptr : found->second;
}

void TAGManager::removeContainerById(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  containers_.erase(containerId);
}

std::map<std::string, std::shared_ptr<TAGContainer>> TAGManager::containers() const {
  std::lock_guard lock(mutex_);
  return containers_;
}

void TAGManager::refreshTagsInAllContainers(const std::string& eventName) {
  // Walks a copy of the table, so tags may open or remove containers without upsetting the loop.
  // The copy also keeps a container removed midway alive, and it still gets the event.
  for (const auto& [id, container] : containers()) container->evaluateTags(eventName);
}

bool TAGManager::previewWithUrl(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  auto& preview = TAGPreviewManager::instance();
  if (!preview.generatePreviewDataForUrl(url)) return false;
  const std::string previewed = preview.containerId().value_or("");
  // Leaving preview touches just the container named by the URL, and succeeds even when that one
  // is not open.
  if (preview.previewMode() == 0) {
    if (auto found = containers_.find(previewed); found != containers_.end()) {
      found->second->setCtfeUrlPathAndQuery(std::nullopt);
      found->second->refresh();
    }
    return true;
  }
  // At most one container stays in preview. With A previewed and a URL for B, B gets the new path
  // and refreshes, A loses its path and refreshes, and a C without a path is left alone.
  for (const auto& [id, container] : containers_) {
    if (id == previewed) {
      container->setCtfeUrlPathAndQuery(preview.ctfeUrlPath());
      container->refresh();
    } else if (container->ctfeUrlPathAndQuery()) {
      container->setCtfeUrlPathAndQuery(std::nullopt);
      container->refresh();
    }
  }
  return true;
}

void TAGManager::dispatch() {
  TAGDispatcher::instance()->dispatch();
  ANL::sharedInstance()->dispatch();
}

void TAGManager::dispatchWithCompletionHandler(platform::Completion<int> handler) {
  if (!handler) return dispatch();
  ANL::sharedInstance()->dispatchWithCompletionHandler(
      [handler = std::move(handler)](ANLDispatchResult result) mutable {
        switch (result) {
          case kANLDispatchNoData:
            // The handler moves on to the tag manager's dispatcher, which now reports the outcome.
            // In the other cases that dispatcher is not asked at all, and analytics' own result
            // goes to the handler.
            TAGDispatcher::instance()->dispatchWithCallback(std::move(handler));
            break;
          case kANLDispatchGood:
          case kANLDispatchError:
            handler(result);
            break;
        }
      });
}

double TAGManager::dispatchInterval() const {
  // Reads one dispatcher for both; the two agree as long as intervals are set through
  // setDispatchInterval.
  return TAGDispatcher::instance()->dispatchInterval();
}

void TAGManager::setDispatchInterval(double seconds) {
  TAGDispatcher::instance()->setDispatchInterval(seconds);
  ANL::sharedInstance()->setDispatchInterval(seconds);
}

std::shared_ptr<TAGLogger> TAGManager::logger() const { return TAGLog::logger(); }

void TAGManager::setLogger(std::shared_ptr<TAGLogger> logger) {
  TAGLog::setLogger(std::move(logger));
}

std::optional<std::string> TAGManager::ctfeServerAddress() const {
  std::lock_guard lock(mutex_);
  return ctfeServerAddress_;
}

void TAGManager::setCtfeServerAddress(std::optional<std::string> address) {
  std::lock_guard lock(mutex_);
  ctfeServerAddress_ = std::move(address);
}
