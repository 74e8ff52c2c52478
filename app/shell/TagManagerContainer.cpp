/*
 * Opens tag containers, wraps them for the app and closes them when a run ends. An opened
 * container reaches the notifier, which records it in a process-wide list under a mutex and then
 * hands a new wrapper to the caller's handler. Closing takes over that list, adds what the manager
 * still holds, closes and removes those containers, waits for pending saves and drops the shared
 * manager last. The other methods forward to the wrapped container.
 */
#include "app/shell/TagManagerContainer.h"

#include <mutex>
#include <vector>

#include "app/tracking/CustomMacroHandler.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGFunctionCallHandlers.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGOpener.h"

namespace {

// Prefer a fresh container from the network over the saved one.
constexpr int kOpenTypePreferFresh = 1;

// Adapts the app's handler to the tag manager's interface, sharing ownership so the handler lives
// as long as the adapter.
class MacroHandler : public TAGFunctionCallMacroHandler {
 public:
  explicit MacroHandler(std::shared_ptr<CustomMacroHandler> handler)
      : handler_(std::move(handler)) {}
  platform::Value valueForMacro(const std::string& macroName,
                                const platform::ValueMap& parameters) override {
    return handler_->valueForMacro(macroName, parameters);
  }

 private:
  std::shared_ptr<CustomMacroHandler> handler_;
};

class Notifier : public TAGContainerOpenerNotifier {
 public:
  explicit Notifier(ContainerAvailableHandler available) : available_(std::move(available)) {}
  void containerAvailable(const std::shared_ptr<TAGContainer>& container) override;

 private:
  ContainerAvailableHandler available_;
};

std::mutex& openedLock() {
  // Guards the opened containers.
  static std::mutex lock;
  return lock;
}

// Both users of this list hold openedLock() while they touch it.
std::vector<std::shared_ptr<TAGContainer>>& opened() {
  static std::vector<std::shared_ptr<TAGContainer>> containers;
  return containers;
}

void Notifier::containerAvailable(const std::shared_ptr<TAGContainer>& container) {
  // A null container is neither recorded nor reported: the caller's handler does not run for it.
  if (!container) return;
  {
    std::lock_guard<std::mutex> guard(openedLock());
    opened().push_back(container);
  }
  // Runs after the guard's scope has ended. The mutex is not recursive, so a handler calling
  // closeAll() from here with the lock held would block on itself.
  if (available_) available_(std::make_shared<TagManagerContainer>(container));
}

}  // namespace

TagManagerContainer::TagManagerContainer(std::shared_ptr<TAGContainer> container)
    : container_(std::move(container)) {}

void TagManagerContainer::open(const std::string& containerId,
                               ContainerAvailableHandler available) {
  TAGOpener::openContainerWithId(containerId, TAGManager::instance(), kOpenTypePreferFresh,
                                 std::nullopt, std::make_shared<Notifier>(std::move(available)));
}

void TagManagerContainer::closeAll(bool timeRanOut, const std::function<bool()>& keepWaiting) {
  std::vector<std::shared_ptr<TAGContainer>> containers;
  {
    std::lock_guard<std::mutex> guard(openedLock());
    // The swap empties the shared list and the lock is released before any closing starts, so a
    // container arriving meanwhile can still be recorded.
    containers.swap(opened());
  }
  // A run that made no manager opened no container and saved nothing.
  auto manager = TAGManager::existingInstance();
  if (!manager) return;
  // Those the manager opened for no caller yet too: each finishes its saves as it closes.
  for (auto& [id, container] : manager->containers()) containers.push_back(container);
  // Walks the collected list, so removing a container from the manager does not disturb a walk
  // over the manager's own collection.
  for (auto& container : containers) {
    container->close(timeRanOut ? TAGContainer::kTimeRanOut : TAGLaunchMeter::kClosed);
    manager->removeContainerById(container->containerId());
  }
  // The data layer's lasting values saved during the run are on disk before the run ends.
  manager->finishPendingSaves(keepWaiting);
  TAGManager::clearManagerInstance();
}

void TagManagerContainer::registerFunctionCallMacroHandler(
    std::shared_ptr<CustomMacroHandler> handler, const std::string& macroName) {
  container_->registerFunctionCallMacroHandler(std::make_shared<MacroHandler>(std::move(handler)),
                                               macroName);
}

std::string TagManagerContainer::stringForKey(const std::string& key) {
  return container_->stringForKey(key);
}

std::string TagManagerContainer::containerId() const { return container_->containerId(); }

std::optional<std::string> TagManagerContainer::version() const {
  std::string version = container_->resourceVersion();
  // An empty resource version is reported as no version; snapshot() does the same.
  if (version.empty()) return std::nullopt;
  return version;
}

AppContainer::Snapshot TagManagerContainer::snapshot(const std::vector<std::string>& keys) {
  // Strings and version come from one call on the container, not from separate reads.
  TAGContainer::Snapshot taken = container_->stringsForKeys(keys);
  return {taken.version.empty() ? std::nullopt : std::optional(std::move(taken.version)),
          std::move(taken.strings)};
}

bool TagManagerContainer::isRefreshing() const { return container_->isRefreshing(); }
