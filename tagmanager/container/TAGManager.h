#pragma once

// The tag manager's process-wide entry object: it owns the data layer, the table of open
// containers by id, the refresh mode and an optional serving address for the containers opened
// afterwards, and it forwards dispatches to the tag manager's hit dispatcher and to the analytics
// tracker. The app opens containers through TAGOpener.
//
// Making a manager installs the built-in functions for every runtime made afterwards, registers a
// listener that runs the containers' tags for each pushed "event" and the click-referrer listener
// on its data layer, and hands the data layer to the automatic screen events.
//
// Any thread; one lock guards the table and the server address, and none is held while a
// container loads or runs its tags.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/URL.h"

class TAGContainer;
class TAGContainerCallback;
class TAGDataLayer;
class TAGDataLayerPersistentStore;
class TAGLogger;

enum TAGRefreshMode : int {
  // The saved copy and the network are used.
  kTAGRefreshModeStandard = 0,
  // Only the bundle's default container is used; refresh requests are ignored.
  kTAGRefreshModeDefaultContainer = 1,
};

class TAGManager : public std::enable_shared_from_this<TAGManager> {
  struct Private {};

 public:
  // The shared manager, made on first use.
  static std::shared_ptr<TAGManager> instance();
  // The shared manager when one was made (nothing is made here).
  static std::shared_ptr<TAGManager> existingInstance();
  // With sameInstance and a shared manager: that one. Otherwise a new manager over a new data
  // layer, which becomes the shared one; the data layer keeps its entries in the store given,
  // else in Library/tagmanager.db.
  static std::shared_ptr<TAGManager> initWithSameInstance(
      bool sameInstance, std::shared_ptr<TAGDataLayerPersistentStore> store = nullptr);
  // Forgets the shared manager.
  static void clearManagerInstance();

  explicit TAGManager(Private);
  TAGManager(const TAGManager&) = delete;
  TAGManager& operator=(const TAGManager&) = delete;

  // A new container for the id, registered and loading with the callback; null after the error
  // "Container id: <id> has already been opened" when the id is open.
  std::shared_ptr<TAGContainer> openContainerById(const std::string& containerId,
                                                  std::shared_ptr<TAGContainerCallback> callback);
  // A new container for the id, not registered.
  std::shared_ptr<TAGContainer> containerById(const std::string& containerId);
  std::shared_ptr<TAGContainer> getContainerById(const std::string& containerId) const;
  void removeContainerById(const std::string& containerId);
  // Every open container runs its tags for the event.
  void refreshTagsInAllContainers(const std::string& eventName);
  // Enters or leaves preview mode for the URL's container; false for a URL of neither form.
  bool previewWithUrl(const platform::URL& url);

  // The tag manager's dispatcher, then the analytics tracker.
  void dispatch();
  // The analytics tracker first; when it had nothing to send, the handler hears the tag
  // manager's dispatcher: 0 nothing sent, 1 sent, 2 failed. A null handler: dispatch().
  void dispatchWithCompletionHandler(platform::Completion<int> handler);
  double dispatchInterval() const;
  // Sets the tag manager's dispatcher, then the analytics tracker.
  void setDispatchInterval(double seconds);
  std::shared_ptr<TAGLogger> logger() const;
  void setLogger(std::shared_ptr<TAGLogger> logger);

  std::optional<std::string> ctfeServerAddress() const;
  void setCtfeServerAddress(std::optional<std::string> address);
  int refreshMode() const { return refreshMode_.load(); }
  void setRefreshMode(int mode) { refreshMode_.store(mode); }
  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }
  // Returns once the data layer's lasting values saved so far are on disk: at the end of a run.
  // `keepWaiting`, when given, is asked at every slice of the wait while they are not: once it
  // answers false (the command's time is out), what is not on disk yet is given up, with a line,
  // and the wait ends within half a second (a save cut short leaves the file as it was).
  void finishPendingSaves(const std::function<bool()>& keepWaiting = nullptr);
  std::map<std::string, std::shared_ptr<TAGContainer>> containers() const;

 private:
  void setUp(std::shared_ptr<TAGDataLayerPersistentStore> store);

  std::atomic<int> refreshMode_{kTAGRefreshModeStandard};
  std::shared_ptr<TAGDataLayer> dataLayer_;
  // Guards the open containers and the preview server address.
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<TAGContainer>> containers_;
  std::optional<std::string> ctfeServerAddress_;
};
