#include "tagmanager/container/TAGContainer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Limits.h"
#include "tagmanager/container/TAGFunctionCallHandlerAdapters.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/container/TAGResourceLoaderScheduler.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/container/functions/TAGBuiltinFunctions.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGExperimentMacroHelper.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGResourceUtil.h"
#include "tagmanager/core/TAGRuntime.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

// The refresh failure a load failure becomes, by refresh type.
int refreshFailure(int loadFailure, int refreshType) {
  const bool saved = refreshType == kTAGContainerCallbackRefreshTypeSaved;
  switch (loadFailure) {
    case kTAGLoadFailureNotAvailable:
      return saved ? kTAGContainerCallbackRefreshFailureNoSavedContainer
                   : kTAGContainerCallbackRefreshFailureNoNetwork;
    case kTAGLoadFailureIOError:
      return saved ? kTAGContainerCallbackRefreshFailureIOError
                   : kTAGContainerCallbackRefreshFailureNetworkError;
    case kTAGLoadFailureServerError:
      return kTAGContainerCallbackRefreshFailureServerError;
    default:
      return kTAGContainerCallbackRefreshFailureUnknownError;
  }
}

// Whether evaluating the resource could meet a pass's limits. A resource of constants alone (no
// rules, nothing to push and no macro references, as the bundled plist and JSON defaults are)
// takes two steps a macro and never nests, far within them.
bool mayMeetEvaluationLimits(const TAGExpandedResource& resource) {
  if (!resource.rules().empty()) return true;
  for (const auto& [name, calls] : resource.allMacros()) {
    for (const auto& call : calls) {
      if (call->pushAfterEvaluate()) return true;
      for (const auto& [key, value] : call->properties()) {
        if (value && value->contains_references()) return true;
      }
    }
  }
  return false;
}

// Whether the install on the budget was stopped from outside (the container closed), which it
// then says (a stopped install refuses nothing).
bool installStopped(const TAGBudget& budget) {
  if (!budget.stopped()) return false;
  TAGLog::verbose("The container's install stopped: " + *budget.exhausted());
  return true;
}

// Pays for applying the supplementals; false (logged) when that is more than the budget has left.
bool paySupplementals(const TAGContainer::Supplementals& supplementals, TAGBudget& budget) {
  if (budget.spend(TAGExperimentMacroHelper::cost(supplementals))) return true;
  if (!installStopped(budget)) {
    TAGLog::error("The container's supplementals were refused: " + *budget.exhausted());
  }
  return false;
}

// Sets the fingerprint the next fetch sends back. One over the limits' containers.fingerprintBytes
// is dropped (logged): the next fetch asks for the whole container rather than one no server
// answers.
void setFingerprint(TAGPSupplementedResource& resource, const std::string& fingerprint) {
  const std::uint64_t maximum = platform::Limits::current().containers.fingerprintBytes;
  if (fingerprint.size() <= maximum) return resource.set_fingerprint(fingerprint);
  resource.clear_fingerprint();
  TAGLog::warning("The container's fingerprint of " + std::to_string(fingerprint.size()) +
                  " bytes is dropped: a fetch sends back at most " + std::to_string(maximum));
}

std::mutex installStepHookMutex;
TAGContainer::InstallStepHook installStepHook;

// Tells the hook, if any, that the install has come to the step.
void installStep(const char* step) {
  TAGContainer::InstallStepHook hook;
  {
    std::lock_guard lock(installStepHookMutex);
    hook = installStepHook;
  }
  if (hook) hook(step);
}

std::string format(const char* pattern, auto value) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

}  // namespace

// What both load callbacks share: the container (weakly: it owns them) and the caller's callback,
// dropped on close. The events go out after the container's lock is released.
template <class Message>
class TAGContainerLoadCallback
    : public TAGLoadCallback<Message>,
      public std::enable_shared_from_this<TAGContainerLoadCallback<Message>> {
 public:
  TAGContainerLoadCallback(std::shared_ptr<TAGContainerCallback> callback,
                           std::weak_ptr<TAGContainer> container, int refreshType)
      : callback_(std::move(callback)),
        container_(std::move(container)),
        refreshType_(refreshType) {}

  void startLoad() override {
    if (auto [container, callback] = parties(); container && callback) {
      callback->containerRefreshBegin(container, refreshType_);
    }
  }
  void close() {
    std::lock_guard lock(mutex_);
    callback_.reset();
  }

 protected:
  std::pair<std::shared_ptr<TAGContainer>, std::shared_ptr<TAGContainerCallback>> parties() const {
    std::lock_guard lock(mutex_);
    return {container_.lock(), callback_};
  }
  // Runs the install on the container's own queue, off the thread that waits for the command,
  // then `done` with its outcome on the main queue.
  template <class Outcome>
  void installThenOnMain(const std::shared_ptr<TAGContainer>& container,
                         std::function<Outcome()> install, std::function<void(Outcome)> done) {
    container->workQueue_->async([install = std::move(install), done = std::move(done)] {
      Outcome outcome = install();
      platform::dispatchMain([done, outcome] { done(outcome); });
    });
  }
  void notifySuccess(const std::shared_ptr<TAGContainer>& container) {
    if (auto callback = parties().second)
      callback->containerRefreshSuccess(container, refreshType_);
  }
  void notifyFailure(const std::shared_ptr<TAGContainer>& container, int loadFailure) {
    if (auto callback = parties().second) {
      callback->containerRefreshFailure(container, refreshFailure(loadFailure, refreshType_),
                                        refreshType_);
    }
  }

 private:
  // Guards callback_.
  mutable std::mutex mutex_;
  std::shared_ptr<TAGContainerCallback> callback_;
  const std::weak_ptr<TAGContainer> container_;
  const int refreshType_;
};

class TAGContainer::DiskLoadCallback final
    : public TAGContainerLoadCallback<TAGPResourceWithMetadata> {
 public:
  DiskLoadCallback(std::shared_ptr<TAGContainerCallback> callback,
                   std::weak_ptr<TAGContainer> container)
      : TAGContainerLoadCallback(std::move(callback), std::move(container),
                                 kTAGContainerCallbackRefreshTypeSaved) {}

  void onSuccess(std::shared_ptr<const TAGPResourceWithMetadata> saved) override {
    auto container = parties().first;
    if (!container || !saved) return;
    auto self = std::static_pointer_cast<DiskLoadCallback>(shared_from_this());
    installThenOnMain<Installed>(
        container, [container, saved] { return install(*container, *saved); },
        [self, container](Installed installed) {
          if (installed.refused) return self->onFailure(kTAGLoadFailureIOError);
          self->notifySuccess(container);
          // The fetch the copy makes due starts once its success is told, so that the fetch's
          // own outcome never comes first.
          if (installed.nextFetchIn) container->loadAfterDelay(*installed.nextFetchIn);
        });
  }

  // Reports the failure, then loads from the network at once while the container still has only
  // its default.
  void onFailure(int failure) override {
    auto container = parties().first;
    if (!container) return;
    notifyFailure(container, failure);
    std::lock_guard lock(container->mutex_);
    if (container->isDefault()) container->loadAfterDelayLocked(0);
  }

 private:
  // What an install of the saved copy came to: its resource refused, or the delay of the fetch it
  // makes due when it was installed (none when something newer arrived first).
  struct Installed {
    bool refused = false;
    std::optional<double> nextFetchIn;
  };

  // Installs the saved copy while nothing newer arrived first. The runtime is made before, and
  // the experiment supplementals applied after, the container's lock is held: both may wait for
  // the data layer.
  static Installed install(TAGContainer& container, const TAGPResourceWithMetadata& saved) {
    auto storage = container.storage();
    if (!container.isDefault() || !storage) return {};
    // Marked from before anything of the copy is evaluated until it is installed (its
    // supplementals applied), refused or stopped, by a mark this install holds whatever becomes
    // of the container: a copy that ends the launch on the way, by a crash or an exception
    // nothing catches, leaves the mark, and the next launch sets it aside.
    const auto mark = storage->markSavedCopyInstalling();
    installStep("marked");
    auto meter = container.startInstall(saved.ByteSizeLong());
    const Installed installed = installMarked(container, saved, meter, *mark);
    if (meter->cancelled()) mark->stopped();
    return installed;
  }

  static Installed installMarked(TAGContainer& container, const TAGPResourceWithMetadata& saved,
                                 const std::shared_ptr<TAGLaunchMeter>& meter,
                                 const TAGResourceStorage::InstallMark& mark) {
    // Read in place: a saved copy can be large, and one that is refused is never copied.
    const bool supplemented = saved.has_supplemented_resource();
    const TAGPResource& resource =
        supplemented ? saved.supplemented_resource().resource() : saved.resource();
    const Supplementals& supplementals = saved.supplemented_resource().supplemental();
    TAGBudget budget(TAGBudget::forInput(saved.ByteSizeLong()), meter);
    auto runtime = container.makeRuntime(resource, budget, &supplementals);
    if (!runtime) {
      // What the copy holds would be refused at every launch, whatever refused it: it is set
      // aside, so that it never slows another. An install stopped because the container closed,
      // or one the machine refused memory, says nothing of the copy: it is tried again at the
      // next launch.
      if (mark.machineRefusedMemory()) {
        TAGLog::error(
            "The saved container was not installed: the machine refused it memory; it is kept "
            "for the next launch");
      } else if (!meter->cancelled()) {
        container.setSavedCopyAside();
      }
      return {.refused = true, .nextFetchIn = std::nullopt};
    }
    Installed installed;
    {
      std::lock_guard lock(container.mutex_);
      if (!container.isDefault() || container.isClosed()) return installed;
      container.installRuntime(runtime);
      TAGPSupplementedResource& last = container.lastLoadedSupplementedResource_;
      if (supplemented) {
        last = saved.supplemented_resource();
        setFingerprint(last, last.fingerprint());
      } else {
        last.Clear();
        *last.mutable_resource() = resource;
        setFingerprint(last, resource.version());
      }
      TAGLog::verbose(format("Setting refresh time to saved time: %" PRId64, saved.time_stamp()));
      container.lastRefreshTime_ = static_cast<double>(saved.time_stamp());
      const double now = currentTimeInMilliseconds();
      const double delay = std::min(kRefreshPeriodOnSuccess,
                                    container.lastRefreshTime() + kRefreshPeriodOnSuccess - now);
      installed.nextFetchIn = std::max(0.0, delay);
    }
    installStep("installed");
    runtime->setSupplementals(supplementals);
    installStep("supplemented");
    return installed;
  }
};

class TAGContainer::NetworkLoadCallback final
    : public TAGContainerLoadCallback<TAGPSupplementedResource> {
 public:
  NetworkLoadCallback(std::shared_ptr<TAGContainerCallback> callback,
                      std::weak_ptr<TAGContainer> container)
      : TAGContainerLoadCallback(std::move(callback), std::move(container),
                                 kTAGContainerCallbackRefreshTypeNetwork) {}

  void onSuccess(std::shared_ptr<const TAGPSupplementedResource> reply) override {
    auto container = parties().first;
    if (!container || !reply) return;
    auto self = std::static_pointer_cast<NetworkLoadCallback>(shared_from_this());
    installThenOnMain<std::optional<int>>(
        container, [container, reply] { return install(*container, *reply); },
        [self, container](std::optional<int> failure) {
          if (failure) return self->onFailure(*failure);
          self->notifySuccess(container);
        });
  }

  void onFailure(int failure) override {
    auto container = parties().first;
    if (!container) return;
    container->loadAfterDelay(kRefreshPeriodOnFailure);
    notifyFailure(container, failure);
  }

 private:
  // Installs the reply, or answers why it could not: a reply without a resource for a container
  // that never had one, a resource that is refused, or one that would make a saved copy larger
  // than a launch reads back (then nothing is installed or saved). A reply without a resource
  // otherwise means the container is unchanged. As for the saved copy, the runtime is made before
  // and the supplementals applied after the container's lock is held; the reply is saved once
  // they are, so that a reply that ends the launch is never saved.
  static std::optional<int> install(TAGContainer& container,
                                    const TAGPSupplementedResource& reply) {
    // Guarded as a saved copy is: a reply whose evaluation faulted, or that ended several
    // launches in a row while it was being installed, is refused, unevaluated, whenever it comes
    // again.
    auto storage = container.storage();
    if (!storage) return std::nullopt;  // closed
    const platform::Data digest = platform::Digest::sha256(TAGPBMessage::data(reply).view());
    if (auto refusal = storage->fetchedRefusal(digest)) {
      TAGLog::error("The container's reply was refused: " + *refusal);
      return kTAGLoadFailureIOError;
    }
    const auto mark = storage->markFetchedInstalling(digest);
    installStep("marked");
    auto meter = container.startInstall(reply.ByteSizeLong());
    const std::optional<int> failure = installMarked(container, reply, meter);
    if (meter->cancelled()) mark->stopped();
    return failure;
  }

  static std::optional<int> installMarked(TAGContainer& container,
                                          const TAGPSupplementedResource& reply,
                                          const std::shared_ptr<TAGLaunchMeter>& meter) {
    std::shared_ptr<TAGRuntime> made;
    TAGBudget budget(TAGBudget::forInput(reply.ByteSizeLong()), meter);
    if (reply.has_resource()) {
      made = container.makeRuntime(reply.resource(), budget, &reply.supplemental());
      if (!made) return kTAGLoadFailureIOError;
    } else if (!paySupplementals(reply.supplemental(), budget)) {
      return kTAGLoadFailureIOError;
    }
    std::shared_ptr<TAGRuntime> supplemented;
    bool save = false;
    {
      std::lock_guard lock(container.mutex_);
      if (container.isClosed()) return std::nullopt;
      TAGPSupplementedResource& last = container.lastLoadedSupplementedResource_;
      if (!made && !last.has_resource()) return kTAGLoadFailureServerError;
      TAGPSupplementedResource next = last;
      if (made) *next.mutable_resource() = reply.resource();
      if (reply.supplemental_size() > 0) *next.mutable_supplemental() = reply.supplemental();
      setFingerprint(next,
                     reply.fingerprint().empty() ? next.resource().version() : reply.fingerprint());
      if (const std::size_t size = next.ByteSizeLong(),
          maximum = TAGResourceStorage::maximumSupplementedBytes();
          size > maximum) {
        TAGLog::error("The container's reply was refused: saved it would hold " +
                      std::to_string(size) + " bytes, more than the " + std::to_string(maximum) +
                      " a launch reads back");
        return kTAGLoadFailureIOError;
      }
      if (made) container.installRuntime(made);
      if (reply.supplemental_size() > 0) supplemented = container.runtime();
      last = std::move(next);
      container.lastRefreshTime_ = currentTimeInMilliseconds();
      TAGLog::verbose(
          format("Setting refresh time to current time: %f", container.lastRefreshTime()));
      save = !TAGPreviewManager::instance().isPreviewingContainer(container.containerId_);
      container.loadAfterDelayLocked(kRefreshPeriodOnSuccess);
    }
    installStep("installed");
    if (supplemented) supplemented->setSupplementals(reply.supplemental());
    installStep("supplemented");
    if (save) {
      std::lock_guard lock(container.mutex_);
      container.saveResourceToDisk(container.lastLoadedSupplementedResource_);
    }
    return std::nullopt;
  }
};

std::shared_ptr<TAGContainer> TAGContainer::initWithId(
    const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager,
    std::shared_ptr<TAGResourceStorage> storage) {
  if (!storage) storage = std::make_shared<TAGResourceStorageImpl>(containerId);
  auto container =
      std::make_shared<TAGContainer>(Private{}, containerId, tagManager, std::move(storage));
  container->createInitialContainer();
  return container;
}

TAGContainer::TAGContainer(Private, std::string containerId,
                           const std::shared_ptr<TAGManager>& tagManager,
                           std::shared_ptr<TAGResourceStorage> storage)
    : containerId_(std::move(containerId)),
      tagManager_(tagManager),
      dataLayer_(tagManager ? tagManager->dataLayer() : TAGDataLayer::dataLayer()),
      resourceStorage_(std::move(storage)),
      workQueue_(platform::DispatchQueue::serial("TAGContainer." + containerId_)) {
  // Every runtime of a container gets the built-in functions.
  static std::once_flag installed;
  std::call_once(installed, [] { TAGBuiltinFunctions::install(); });
}

TAGContainer::~TAGContainer() = default;

void TAGContainer::createInitialContainer() {
  if (auto resource = resourceStorage_->loadResourceFromContainerFile(containerId_)) {
    if (setupEvaluatorsWithResource(*resource)) return;
  }
  if (auto resource = resourceStorage_->loadExpandedResourceFromPlistFile(containerId_)) {
    if (setupEvaluatorsWithExpandedResource(resource)) return;
  }
  if (auto resource = resourceStorage_->loadExpandedResourceFromJsonFile(containerId_)) {
    if (setupEvaluatorsWithExpandedResource(resource)) return;
  }
  TAGLog::error("No default container found; creating an empty container.");
  setupEvaluatorsWithExpandedResource(TAGExpandedResource::builder().build());
}

// Lookups

bool TAGContainer::booleanForKey(const std::string& key) const {
  return lookup("booleanForKey", key, TAGTypes::defaultBoolean(), TAGTypes::valueToBoolean)
      ->boolValue();
}

double TAGContainer::doubleForKey(const std::string& key) const {
  return lookup("doubleForKey", key, TAGTypes::defaultDouble(), TAGTypes::valueToDouble)
      ->doubleValue();
}

std::int64_t TAGContainer::int64ForKey(const std::string& key) const {
  return lookup("int64ForKey", key, TAGTypes::defaultInt64(), TAGTypes::valueToInt64)->int64Value();
}

std::string TAGContainer::stringForKey(const std::string& key) const {
  return lookup("stringForKey", key, TAGTypes::defaultString(), TAGTypes::valueToString)->string();
}

TAGContainer::Snapshot TAGContainer::stringsForKeys(const std::vector<std::string>& keys) const {
  std::shared_ptr<TAGRuntime> runtime;
  Snapshot snapshot;
  {
    std::lock_guard lock(runtimeMutex_);
    runtime = runtime_;
    snapshot.version = resourceVersion_;
  }
  if (!runtime) {
    TAGLog::error("stringsForKeys called for closed container");
    return {{}, std::vector<std::string>(keys.size())};
  }
  snapshot.strings.reserve(keys.size());
  for (const auto& key : keys) {
    snapshot.strings.push_back(
        TAGTypes::valueToString(runtime->evaluateMacroReference(key)->value.get())->string());
  }
  return snapshot;
}

template <class Converted>
Converted TAGContainer::lookup(const char* name, const std::string& key,
                               const Converted& closedValue,
                               Converted (*convert)(const TAGPValue*)) const {
  auto runtime = this->runtime();
  if (!runtime) {
    TAGLog::error(std::string(name) + " called for closed container");
    return closedValue;
  }
  return convert(runtime->evaluateMacroReference(key)->value.get());
}

// Handlers

void TAGContainer::registerFunctionCallMacroHandler(
    std::shared_ptr<TAGFunctionCallMacroHandler> handler, const std::string& macroName) {
  if (!handler) return TAGLog::error("handler must be non-nil");
  std::lock_guard lock(mutex_);
  functionCallMacroHandlers_[macroName] = std::move(handler);
}

void TAGContainer::registerFunctionCallTagHandler(
    std::shared_ptr<TAGFunctionCallTagHandler> handler, const std::string& tagName) {
  if (!handler) return TAGLog::error("handler must be non-nil");
  std::lock_guard lock(mutex_);
  functionCallTagHandlers_[tagName] = std::move(handler);
}

std::shared_ptr<TAGFunctionCallMacroHandler> TAGContainer::functionCallMacroHandlerForMacro(
    const std::string& macroName) const {
  std::lock_guard lock(mutex_);
  auto found = functionCallMacroHandlers_.find(macroName);
  return found == functionCallMacroHandlers_.end() ? nullptr : found->second;
}

std::shared_ptr<TAGFunctionCallTagHandler> TAGContainer::functionCallTagHandlerForTag(
    const std::string& tagName) const {
  std::lock_guard lock(mutex_);
  auto found = functionCallTagHandlers_.find(tagName);
  return found == functionCallTagHandlers_.end() ? nullptr : found->second;
}

void TAGContainer::evaluateTags(const std::string& eventName) {
  if (auto runtime = this->runtime()) runtime->evaluateTags(eventName);
}

// Refresh and close

void TAGContainer::refresh() {
  try {
    std::lock_guard lock(mutex_);
    if (isClosed()) return TAGLog::warning("refresh called for closed container");
    if (isDefaultContainerRefreshMode()) {
      return TAGLog::warning("Container is in DEFAULT_CONTAINER mode. Refresh request is ignored.");
    }
    const double now = currentTimeInMilliseconds();
    if (!useAvailableTokenWithCurrentTime(now)) {
      return TAGLog::verbose("Container refresh was called too often. Ignored.");
    }
    TAGLog::verbose("Container refresh requested.");
    loadAfterDelayLocked(0);
  } catch (const platform::Exception& e) {
    TAGLog::error("Calling refresh threw an exception: " + e.reason());
  }
}

bool TAGContainer::useAvailableTokenWithCurrentTime(double now) {
  std::lock_guard lock(mutex_);
  if (lastRefreshMethodCalledTime_ == 0) {
    --numTokens_;
    lastRefreshMethodCalledTime_ = now;
    return true;
  }
  const double elapsed = now - lastRefreshMethodCalledTime_;
  if (elapsed < kMinimumRefreshPeriodInBurstMode) return false;
  std::uint32_t tokens = numTokens_.load();
  if (tokens < kMaximumTokenCount) {
    const double earned = std::floor(elapsed / kMinimumRefreshPeriod);
    tokens = static_cast<std::uint32_t>(
        std::min<double>(kMaximumTokenCount, static_cast<double>(tokens) + earned));
  }
  if (tokens == 0) return false;
  numTokens_ = tokens - 1;
  lastRefreshMethodCalledTime_ = now;
  return true;
}

double TAGContainer::lastRefreshMethodCalledTime() const {
  std::lock_guard lock(mutex_);
  return lastRefreshMethodCalledTime_;
}

void TAGContainer::close(const char* why) {
  std::shared_ptr<TAGResourceStorage> storage;
  {
    std::lock_guard lock(mutex_);
    if (networkLoadScheduler_) networkLoadScheduler_->close();
    networkLoadScheduler_.reset();
    storage = std::move(resourceStorage_);
    if (diskLoadCallback_) diskLoadCallback_->close();
    diskLoadCallback_.reset();
    if (networkLoadCallback_) networkLoadCallback_->close();
    networkLoadCallback_.reset();
    refreshing_ = false;
    closed_ = true;
    if (installMeter_) installMeter_->cancel(why);
    std::lock_guard runtimeLock(runtimeMutex_);
    if (runtime_ && runtime_->meter()) runtime_->meter()->cancel(why);
    runtime_.reset();
  }
  // An install under way stops at its next charge; it has ended when close returns.
  if (!workQueue_->isCurrent()) workQueue_->sync([] {});
  // What the container saved is on disk before it is gone (and before the app ends).
  if (storage) storage->finishPendingSaves();
  if (auto manager = tagManager()) manager->removeContainerById(containerId_);
}

void TAGContainer::setSavedCopyAside() {
  std::lock_guard lock(mutex_);
  if (resourceStorage_) resourceStorage_->setSavedCopyAside();
}

std::shared_ptr<TAGResourceStorage> TAGContainer::storage() const {
  std::lock_guard lock(mutex_);
  return resourceStorage_;
}

// Loading

void TAGContainer::loadWithCallback(std::shared_ptr<TAGContainerCallback> callback,
                                    std::shared_ptr<TAGResourceLoaderScheduler> scheduler) {
  std::shared_ptr<TAGResourceStorage> storage;
  {
    std::lock_guard lock(mutex_);
    if (diskLoadCallback_) {
      throw platform::Exception(kContainerAlreadyLoadedException,
                                "Container already loaded: container Id:" + containerId_);
    }
    diskLoadCallback_ = std::make_shared<DiskLoadCallback>(callback, weak_from_this());
    if (isDefaultContainerRefreshMode()) {
      return TAGLog::info("Container is in DEFAULT_CONTAINER mode. Use default container.");
    }
    if (!resourceStorage_) return;  // closed
    resourceStorage_->setLoadCallback(diskLoadCallback_);
    networkLoadCallback_ = std::make_shared<NetworkLoadCallback>(callback, weak_from_this());
    if (!scheduler) scheduler = std::make_shared<TAGResourceLoaderScheduler>(containerId_);
    scheduler->setLoadCallback(networkLoadCallback_);
    auto& preview = TAGPreviewManager::instance();
    if (preview.isPreviewingContainer(containerId_)) {
      ctfeUrlPathAndQuery_ = preview.ctfeUrlPath();
      scheduler->setCtfeUrlPathAndQuery(ctfeUrlPathAndQuery_);
    }
    if (ctfeServerAddress_) scheduler->setCtfeServerAddress(ctfeServerAddress_);
    networkLoadScheduler_ = std::move(scheduler);
    storage = resourceStorage_;
    refreshing_ = true;
  }
  storage->loadResourceFromDiskInBackground();
}

void TAGContainer::loadAfterDelay(double delayMillis) {
  std::lock_guard lock(mutex_);
  loadAfterDelayLocked(delayMillis);
}

void TAGContainer::loadAfterDelayLocked(double delayMillis) {
  if (isDefaultContainerRefreshMode() || !networkLoadScheduler_) return;
  // A load that ends schedules the next: a refresh is under way while that one is due now.
  refreshing_ = delayMillis <= 0;
  std::optional<std::string> previousVersion;
  if (lastLoadedSupplementedResource_.has_fingerprint()) {
    previousVersion = lastLoadedSupplementedResource_.fingerprint();
  }
  networkLoadScheduler_->loadAfterDelay(delayMillis, std::move(previousVersion));
}

bool TAGContainer::isDefaultContainerRefreshMode() const {
  auto manager = tagManager();
  return manager && manager->refreshMode() == kTAGRefreshModeDefaultContainer;
}

std::optional<std::string> TAGContainer::ctfeServerAddress() const {
  std::lock_guard lock(mutex_);
  return ctfeServerAddress_;
}

void TAGContainer::setCtfeServerAddress(std::optional<std::string> address) {
  std::lock_guard lock(mutex_);
  ctfeServerAddress_ = address;
  if (networkLoadScheduler_) networkLoadScheduler_->setCtfeServerAddress(std::move(address));
}

std::optional<std::string> TAGContainer::ctfeUrlPathAndQuery() const {
  std::lock_guard lock(mutex_);
  return ctfeUrlPathAndQuery_;
}

void TAGContainer::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
  std::lock_guard lock(mutex_);
  ctfeUrlPathAndQuery_ = pathAndQuery;
  if (networkLoadScheduler_) networkLoadScheduler_->setCtfeUrlPathAndQuery(std::move(pathAndQuery));
}

void TAGContainer::saveResourceToDisk(const TAGPSupplementedResource& resource) {
  std::lock_guard lock(mutex_);
  TAGLog::verbose(format("Saving resource to disk with timestamp of %f", lastRefreshTime()));
  if (!resourceStorage_) return;
  TAGPResourceWithMetadata saved;
  saved.set_time_stamp(static_cast<std::int64_t>(lastRefreshTime()));
  saved.mutable_resource();
  *saved.mutable_supplemented_resource() = resource;
  resourceStorage_->saveResourceToDiskInBackground(std::move(saved));
}

// Installing

bool TAGContainer::setupEvaluatorsWithResource(const TAGPResource& resource) {
  TAGBudget budget(TAGBudget::forInput(resource.ByteSizeLong()),
                   startInstall(resource.ByteSizeLong()));
  auto runtime = makeRuntime(resource, budget);
  if (!runtime) return false;
  installRuntime(std::move(runtime));
  return true;
}

bool TAGContainer::setupEvaluatorsWithExpandedResource(const TAGExpandedResourcePtr& resource) {
  TAGBudget budget(TAGBudget::limits(), startInstall(0));
  auto runtime = makeRuntime(resource, budget);
  if (!runtime) return false;
  installRuntime(std::move(runtime));
  return true;
}

std::shared_ptr<TAGRuntime> TAGContainer::makeRuntime(const TAGPResource& resource,
                                                      TAGBudget& budget,
                                                      const Supplementals* supplementals) {
  TAGBudget::Scope scope(budget);
  TAGExpandedResourcePtr expanded;
  try {
    expanded = TAGResourceUtil::expandResource(resource, budget);
  } catch (const std::exception& e) {
    if (!installStopped(budget)) {
      TAGLog::error(std::string("The container's resource could not be expanded: ") + e.what());
    }
    return nullptr;
  }
  installStep("expanded");
  return makeRuntime(expanded, budget, supplementals);
}

std::shared_ptr<TAGRuntime> TAGContainer::makeRuntime(const TAGExpandedResourcePtr& resource,
                                                      TAGBudget& budget,
                                                      const Supplementals* supplementals) {
  if (!resource) return nullptr;
  TAGBudget::Scope scope(budget);
  if (supplementals && !paySupplementals(*supplementals, budget)) return nullptr;
  try {
    // The trial keeps quiet: what its macros log, the real lookups will log again. Its data layer
    // holds what the supplementals push.
    std::optional<std::string> refusal;
    if (mayMeetEvaluationLimits(*resource)) {
      TAGLog::QuietScope quiet;
      auto scratch = TAGDataLayer::dataLayer();
      if (supplementals) TAGExperimentMacroHelper::pushValuesForTrial(*scratch, *supplementals);
      auto trial = TAGRuntime::runtimeWithResource(resource, scratch, nullptr, nullptr,
                                                   TAGFunctionRegistry::installed(), &budget);
      if (trial) refusal = trial->evaluateEveryMacro(budget);
    }
    if (refusal) {
      if (!installStopped(budget))
        TAGLog::error("The container's resource was refused: " + *refusal);
      return nullptr;
    }
    installStep("trial");
    auto macroAdapter = std::make_shared<TAGFunctionCallMacroHandlerAdapter>(weak_from_this());
    auto tagAdapter = std::make_shared<TAGFunctionCallTagHandlerAdapter>(weak_from_this());
    auto made = TAGRuntime::runtimeWithResource(resource, dataLayer_, macroAdapter, tagAdapter,
                                                TAGFunctionRegistry::installed(), &budget);
    installStep("runtime");
    return made;
  } catch (const std::exception& e) {
    if (!installStopped(budget)) {
      TAGLog::error(std::string("The container's runtime could not be made: ") + e.what());
    }
    return nullptr;
  }
}

std::shared_ptr<TAGLaunchMeter> TAGContainer::startInstall(std::size_t inputBytes) {
  auto meter = TAGBudget::meterForInput(inputBytes, "container " + containerId_);
  std::lock_guard lock(mutex_);
  if (closed_) meter->cancel();
  installMeter_ = meter;
  return meter;
}

void TAGContainer::installRuntime(std::shared_ptr<TAGRuntime> runtime) {
  runtime->setPushExecutor(workQueue_);
  std::lock_guard lock(runtimeMutex_);
  resourceVersion_ = runtime->resource()->version();
  runtime_ = std::move(runtime);
}

std::shared_ptr<TAGRuntime> TAGContainer::runtime() const {
  std::lock_guard lock(runtimeMutex_);
  return runtime_;
}

std::string TAGContainer::resourceVersion() const {
  std::lock_guard lock(runtimeMutex_);
  return resourceVersion_;
}

TAGPSupplementedResource TAGContainer::lastLoadedSupplementedResource() const {
  std::lock_guard lock(mutex_);
  return lastLoadedSupplementedResource_;
}

void TAGContainer::setInstallStepHook(InstallStepHook hook) {
  std::lock_guard lock(installStepHookMutex);
  installStepHook = std::move(hook);
}

double TAGContainer::currentTimeInMilliseconds() {
  return platform::Clock::current()->now().timeIntervalSince1970() * 1000;
}
