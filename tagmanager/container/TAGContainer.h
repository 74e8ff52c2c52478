#pragma once

// One opened container, named by its container id.
//
// At creation it installs a first resource from the app bundle ("<id>" binary, "<id>.plist",
// "<id>.json", else an empty one). loadWithCallback() then reads the saved copy on a background
// queue (installed only while nothing newer is), fetches the container from the serving endpoint,
// saves what it fetched and fetches again 12 h after a success or 1 h after a failure. Every
// installed resource becomes a TAGRuntime over the manager's data layer, with the built-in
// functions and two adapters that reach the handlers the app registers.
//
// Resources that do not expand, and resources whose macros cannot all be evaluated within the
// runtime's limits or that refer to themselves (tried first on a runtime of their own over a
// scratch data layer, without the app's handlers; a resource of constants alone needs no trial),
// are logged and refused: the container keeps what it had, saves nothing, and the load counts as
// failed; a saved copy refused so, whatever refused it, is set aside. Expanding a resource, paying
// for its experiment supplementals (whose pushes the trial's data layer holds), its trial and
// making its runtime share one TAGBudget, which counts the work and not the time, so a container
// is accepted or refused alike on any machine; it scales with the container as it was sent
// (TAGBudget::forInput). A saved copy is marked as being installed while it is, by a mark the
// install holds on its own thread (TAGResourceStorage::InstallMark), so that one whose evaluation
// faulted, or that ended several launches in a row without a word, is set aside by the next
// (TAGInstallGuard; an interrupted launch, or an install stopped by close(), costs it nothing); a
// fetched one is saved only once it is installed and its
// supplementals applied, and one that the guard refuses is refused when it comes again. A
// fingerprint over the limits' containers.fingerprintBytes is neither kept nor sent back.
//
// Everything an installed container causes in the launch (its install and trial, its
// supplementals, every lookup and tag run, and the tag runs its pushes start) adds to one
// TAGLaunchMeter of the container's size: once that is spent, the container's work stops.
//
// Threads: the load results and the timers of network loads arrive on the main thread; saved
// copies and replies install on the container's own serial queue, never on the thread that waits
// for the app's command, and the outcome is reported on the main thread. The pushes a lookup's
// macros make run on that queue too. close() cancels the meter and waits for that queue, so
// nothing of the container runs after it returns. Typed lookups may be called from any thread and
// take no container lock. The container lock guards
// handlers, loading, refresh, close, saving and the paths; it comes last in the tag manager's lock
// order (TAGLockOrder), so nothing that pushes to the data layer or enters a runtime runs under
// it, and it is never held while a TAGContainerCallback or an app handler runs.

#include <google/protobuf/repeated_ptr_field.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tagmanager/container/TAGContainerCallback.h"
#include "tagmanager/container/TAGFunctionCallHandlers.h"
#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/core/TAGExpandedResource.h"
#include "tagmanager/core/TAGLaunchMeter.h"
#include "tagmanager/core/TAGLockOrder.h"
#include "tagmanager/core/TAGPBMessage.h"

class TAGBudget;
namespace platform {
class DispatchQueue;
}
class TAGDataLayer;
class TAGManager;
class TAGResourceLoaderScheduler;
class TAGResourceStorage;
class TAGRuntime;

class TAGContainer : public std::enable_shared_from_this<TAGContainer> {
  struct Private {};

 public:
  static constexpr double kRefreshPeriodOnSuccess = 43'200'000;      // ms, 12 h
  static constexpr double kRefreshPeriodOnFailure = 3'600'000;       // ms, 1 h
  static constexpr double kMinimumRefreshPeriod = 900'000;           // ms, one token each
  static constexpr double kMinimumRefreshPeriodInBurstMode = 5'000;  // ms
  static constexpr std::uint32_t kMaximumTokenCount = 30;
  static constexpr const char* kContainerAlreadyLoadedException = "ContainerAlreadyLoadedException";

  using Supplementals = google::protobuf::RepeatedPtrField<TAGPSupplemental>;

  static double refreshPeriodOnSuccess() { return kRefreshPeriodOnSuccess; }
  static double refreshPeriodOnFailure() { return kRefreshPeriodOnFailure; }

  // A container for the id over the manager's data layer, with the default storage (the saved copy
  // under Library/Application Support/TagManager and the main bundle's defaults) unless one is
  // given. Installs the initial resource before it returns.
  static std::shared_ptr<TAGContainer> initWithId(const std::string& containerId,
                                                  const std::shared_ptr<TAGManager>& tagManager,
                                                  std::shared_ptr<TAGResourceStorage> storage = {});

  TAGContainer(Private, std::string containerId, const std::shared_ptr<TAGManager>& tagManager,
               std::shared_ptr<TAGResourceStorage> storage);
  ~TAGContainer();
  TAGContainer(const TAGContainer&) = delete;
  TAGContainer& operator=(const TAGContainer&) = delete;

  const std::string& containerId() const { return containerId_; }
  std::shared_ptr<TAGManager> tagManager() const { return tagManager_.lock(); }

  // The macro's current value converted to the type. A closed container logs
  // "<lookup> called for closed container" and answers false, 0.0, 0 or "". A name without a macro
  // answers what the value model makes of an empty string.
  bool booleanForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::int64_t int64ForKey(const std::string& key) const;
  std::string stringForKey(const std::string& key) const;

  // The version and the keys' values as stringForKey gives them, all read from the one resource
  // installed when it is called, whatever is installed meanwhile. A closed container logs once
  // and answers an empty version and empty values.
  struct Snapshot {
    std::string version;
    std::vector<std::string> strings;
  };
  Snapshot stringsForKeys(const std::vector<std::string>& keys) const;

  // Replaces the handler registered under the name. Null handlers are refused (logged).
  void registerFunctionCallMacroHandler(std::shared_ptr<TAGFunctionCallMacroHandler> handler,
                                        const std::string& macroName);
  void registerFunctionCallTagHandler(std::shared_ptr<TAGFunctionCallTagHandler> handler,
                                      const std::string& tagName);
  std::shared_ptr<TAGFunctionCallMacroHandler> functionCallMacroHandlerForMacro(
      const std::string& macroName) const;
  std::shared_ptr<TAGFunctionCallTagHandler> functionCallTagHandlerForTag(
      const std::string& tagName) const;

  // Runs the tags the resource's rules enable for the event (nothing when closed).
  void evaluateTags(const std::string& eventName);
  // Asks for a network load now, within the refresh token bucket: at most 30 in a burst, none
  // within 5 s of the last accepted one, one more earned every 15 min.
  void refresh();
  // Why close() stops the work under way, as the refused passes' log lines say it.
  static constexpr const char* kTimeRanOut = "the command's time ran out";
  // Stops loading, drops the runtime, finishes the saves it asked for and leaves the manager's
  // table. `why` (a constant) is what the work it stops logs (TAGLaunchMeter::kClosed unless
  // given).
  void close(const char* why = TAGLaunchMeter::kClosed);
  bool isClosed() const { return runtime() == nullptr; }
  // True while no saved or fetched resource has been installed.
  bool isDefault() const { return lastRefreshTime() == 0; }
  // True while a load that may install a newer resource is under way: from loadWithCallback until
  // the saved copy's load has ended, and from when a network load is due at once (after the saved
  // copy, or refresh()) until it has ended, installed, refused or failed. A load scheduled for
  // later is not under way.
  bool isRefreshing() const { return refreshing_.load(); }

  // Starts loading once: the saved copy, then the network. A second call throws
  // platform::Exception kContainerAlreadyLoadedException. The scheduler is a new one for the id
  // unless given.
  void loadWithCallback(std::shared_ptr<TAGContainerCallback> callback,
                        std::shared_ptr<TAGResourceLoaderScheduler> scheduler = {});
  // Schedules the next network load after the delay (ms), unless the manager is in
  // default-container mode.
  void loadAfterDelay(double delayMillis);

  std::optional<std::string> ctfeServerAddress() const;
  void setCtfeServerAddress(std::optional<std::string> address);
  std::optional<std::string> ctfeUrlPathAndQuery() const;
  void setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery);

  // Milliseconds since 1970 of the installed resource's fetch (0: none yet).
  double lastRefreshTime() const { return lastRefreshTime_.load(); }
  double lastRefreshMethodCalledTime() const;
  std::uint32_t numTokens() const { return numTokens_.load(); }
  std::string resourceVersion() const;
  std::shared_ptr<TAGRuntime> runtime() const;
  // A copy of the supplemented resource last installed from disk or network.
  TAGPSupplementedResource lastLoadedSupplementedResource() const;

  // Installs a resource; false (logged, nothing changed) when it does not expand, no runtime can
  // be made of it or its macros cannot be evaluated within the runtime's limits.
  bool setupEvaluatorsWithResource(const TAGPResource& resource);
  bool setupEvaluatorsWithExpandedResource(const TAGExpandedResourcePtr& resource);

  // Called, on the installing thread, at each step of installing a saved copy or a fetched reply:
  // "marked", "expanded", "trial", "runtime", "installed" and "supplemented". For tests that end a
  // launch at a chosen step; nothing by default. Any thread.
  using InstallStepHook = std::function<void(const char* step)>;
  static void setInstallStepHook(InstallStepHook hook);

  // The token bucket; `now` in ms since 1970. An accepted call spends a token and becomes the
  // last accepted refresh.
  bool useAvailableTokenWithCurrentTime(double now);
  static double currentTimeInMilliseconds();

 private:
  class DiskLoadCallback;
  class NetworkLoadCallback;
  friend class DiskLoadCallback;
  friend class NetworkLoadCallback;
  template <class Message>
  friend class TAGContainerLoadCallback;

  void createInitialContainer();
  // A runtime for the resource, not yet installed, within the budget of the whole installation
  // (expansion, supplementals, trial and runtime); nullptr (logged) as setupEvaluators... says or
  // when the supplementals do not fit in the budget. Takes no lock of the container.
  std::shared_ptr<TAGRuntime> makeRuntime(const TAGPResource& resource, TAGBudget& budget,
                                          const Supplementals* supplementals = nullptr);
  std::shared_ptr<TAGRuntime> makeRuntime(const TAGExpandedResourcePtr& resource, TAGBudget& budget,
                                          const Supplementals* supplementals = nullptr);
  // A launch meter for an install of a container of that size, cancelled at close(); the
  // runtime made of it keeps it for everything it runs.
  std::shared_ptr<TAGLaunchMeter> startInstall(std::size_t inputBytes);
  void setSavedCopyAside();
  // The storage, while the container is open.
  std::shared_ptr<TAGResourceStorage> storage() const;
  void installRuntime(std::shared_ptr<TAGRuntime> runtime);
  // The macro's value converted, or closedValue after an error line when the container is closed.
  template <class Converted>
  Converted lookup(const char* name, const std::string& key, const Converted& closedValue,
                   Converted (*convert)(const TAGPValue*)) const;
  bool isDefaultContainerRefreshMode() const;
  void loadAfterDelayLocked(double delayMillis);
  void saveResourceToDisk(const TAGPSupplementedResource& resource);
  std::shared_ptr<TAGDataLayer> dataLayer() const;

  const std::string containerId_;
  const std::weak_ptr<TAGManager> tagManager_;
  const std::shared_ptr<TAGDataLayer> dataLayer_;

  // The container lock: guards the loading state, handlers and settings below it.
  mutable TAGOrderedRecursiveMutex mutex_{TAGLockRank::Container};
  std::shared_ptr<TAGResourceStorage> resourceStorage_;
  std::optional<std::string> ctfeServerAddress_;
  std::optional<std::string> ctfeUrlPathAndQuery_;
  TAGPSupplementedResource lastLoadedSupplementedResource_;
  std::shared_ptr<DiskLoadCallback> diskLoadCallback_;
  std::shared_ptr<NetworkLoadCallback> networkLoadCallback_;
  std::shared_ptr<TAGResourceLoaderScheduler> networkLoadScheduler_;
  std::map<std::string, std::shared_ptr<TAGFunctionCallTagHandler>> functionCallTagHandlers_;
  std::map<std::string, std::shared_ptr<TAGFunctionCallMacroHandler>> functionCallMacroHandlers_;
  double lastRefreshMethodCalledTime_ = 0;
  // The meter of the install last started, and whether close() was called.
  std::shared_ptr<TAGLaunchMeter> installMeter_;
  bool closed_ = false;
  // Where saved copies and replies install, and the tag runs their pushes start run: never the
  // thread that waits for the app's command.
  const std::shared_ptr<platform::DispatchQueue> workQueue_;

  // The runtime and its version, read by lookups without the container lock.
  mutable std::mutex runtimeMutex_;
  std::shared_ptr<TAGRuntime> runtime_;
  std::string resourceVersion_;

  std::atomic<double> lastRefreshTime_{0};
  std::atomic<bool> refreshing_{false};
  std::atomic<std::uint32_t> numTokens_{kMaximumTokenCount};
};
