#pragma once

// The tag manager's model of what has happened in the app: one nested map that callers feed by
// pushing maps and that macros read back by dotted path.
//
// A pushed map is merged key by key: each top-level key is split at "." into nested maps (a key of
// more than the limits' containers.keyParts parts, whose hard maximum is its default, is refused
// with a log line, so that the model is never deeper than that and what the pushed values nest,
// and no walk over it exhausts the stack), maps merge recursively, lists merge position by
// position (never getting shorter; the absent marker keeps a position as it is) and any other
// value, the null marker included, replaces what was there. The model owns its containers; a pushed
// map is only read. Then every listener gets the map as it was pushed. A map pushed while a push is
// under way on the same thread (by a listener or a tag) is queued and handled by the outermost push
// once the current map's listeners have returned; more than kMaxUpdatesPerDrain maps in one drain
// raise kListenerPushLoopException out of the outermost push. A map carrying "tm" -> "lifetime" is
// also saved, flattened to dotted keys, in the persistent store, and at start the saved entries are
// pushed back before any other push is let through (pushes from other threads wait until then).
//
// Locks, in the one order the whole tag manager follows (TAGLockOrder): the push lock (held for a
// whole push and by the runtime while it runs tags) comes first; the model lock (held only while
// one map is merged or get() reads) and the listener-set lock (held only while the set is copied)
// are taken last and never held while anything else is. Listeners run under the push lock on the
// pushing thread, so they may call get() and push(); nobody may push while holding a runtime's or
// a container's lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tagmanager/core/TAGDataLayerPersistentStore.h"
#include "tagmanager/core/TAGLockOrder.h"
#include "tagmanager/core/TAGObject.h"

class TAGDataLayerListener {
 public:
  virtual ~TAGDataLayerListener() = default;
  // Called once for every handled map, with the map as it was pushed, on the pushing thread.
  virtual void changed(const TAGMapPtr& update) = 0;
};

class TAGDataLayer : public std::enable_shared_from_this<TAGDataLayer> {
  struct Private {};

 public:
  static constexpr const char* kListenerPushLoopException = "TAGListenerPushLoop";
  static constexpr const char* kListenerPushLoopReason =
      "Seems like an infinite loop of pushing to the data layer?";
  static constexpr int kMaxUpdatesPerDrain = 500;
  // What expanding a key costs the thread's budget (TAGBudget::charge) for each part: a map, its
  // key and its index.
  static constexpr std::size_t kKeyPartBytes = 128;
  // What merging one object into the model costs the thread's budget: its node, its key and the
  // node's index entry.
  static constexpr std::size_t kMergedObjectBytes = 192;
  // What replaying a saved entry costs at most, the one measure of an entry for a store's limit
  // and for the replay's budget: the bytes of its key and of its value as stored, and for each
  // object the value holds (reading it back and merging it), and for each part of its key
  // (expanding it and merging the map it makes).
  static constexpr std::size_t kReplayedObjectBytes = 256;
  static constexpr std::size_t kReplayedKeyPartBytes = 384;

  // A data layer that starts loading the store's saved entries at once.
  static std::shared_ptr<TAGDataLayer> dataLayerWithPersistentStore(
      std::shared_ptr<TAGDataLayerPersistentStore> store);
  // A data layer over a store that keeps nothing; ready when it returns.
  static std::shared_ptr<TAGDataLayer> dataLayer();

  TAGDataLayer(Private, std::shared_ptr<TAGDataLayerPersistentStore> store);
  ~TAGDataLayer();
  TAGDataLayer(const TAGDataLayer&) = delete;
  TAGDataLayer& operator=(const TAGDataLayer&) = delete;

  // Put into a pushed list, it keeps the model's element at that position.
  static const TAGObjectPtr& absentMarker();

  // Waits until the saved entries are in (except on the thread that replays them), then merges,
  // notifies and saves. Throws platform::Exception kListenerPushLoopException; the data layer
  // stays usable afterwards. A null map is ignored.
  void push(const TAGMapPtr& update);
  // push() for the tag manager's own pushes (screen events, values pushed after a macro ran,
  // experiments, replayed entries): a runaway loop is logged and the push dropped instead of
  // thrown. Answers false when it was dropped.
  bool pushSafely(const TAGMapPtr& update);
  void pushValue(TAGObjectPtr value, std::string_view key);
  // The object at the dotted path, the null marker when the walk meets it, or nothing. Any thread,
  // also during a push on another thread. Maps and lists come back as copies of the model's. Like
  // a push, it first waits for the saved entries (except on the thread that replays them): a
  // caller that holds a runtime's or a container's lock waits before taking it
  // (waitForSavedEntries).
  TAGObjectPtr get(std::string_view key) const;
  // Returns once the saved entries are in (at once on the thread that replays them).
  void waitForSavedEntries() const;
  // Returns once the saves asked for so far are on disk (and the saved entries replayed): at the
  // end of a run, before the process may end.
  void finishPendingSaves() { store_->finishPendingOperations(); }
  // The same, giving up at `until`: true when all was done by then.
  bool finishPendingSaves(std::chrono::steady_clock::time_point until) {
    return store_->finishPendingOperations(until);
  }
  // Gives up the saves not yet on disk, with a line saying how many: the end of a run whose time
  // ran out. Returns once nothing of them runs, or at `until`.
  void abandonPendingSaves(std::chrono::steady_clock::time_point until) {
    store_->abandonPendingOperations(until);
  }

  // The set holds listeners strongly; adding one twice keeps one.
  void registerListener(std::shared_ptr<TAGDataLayerListener> listener);
  void unregisterListener(const std::shared_ptr<TAGDataLayerListener>& listener);

  // Pushes {prefix: null marker} (as pushSafely does), then asks the store to delete the saved
  // entries under the prefix.
  void clearPersistentKeysWithPrefix(const std::string& prefix);

  // {c1: {c2: ... {cn: value}}} for the key's "."-separated parts (empty parts kept); null after a
  // log line for a key of more than the limits' containers.keyParts parts, and null when the
  // thread's budget cannot pay kKeyPartBytes a part. Pushing null does nothing.
  static TAGMapPtr expandKey(std::string_view key, TAGObjectPtr value);
  // {k1: {k2: ... {kn: value}}} for the keys as they are (TAGKeyValue::keyPath); null as for
  // expandKey.
  static TAGMapPtr expandPath(const TAGList& keys, TAGObjectPtr value);

  bool persistentStoreLoaded() const { return loaded_.load(); }
  // Waits as push() does, then takes the push lock. The runtime holds it around tag runs, so that
  // they and pushes take the push lock before the runtime's lock.
  std::unique_lock<TAGOrderedRecursiveMutex> lockForPush();
  // Counts the maps merged into the model so far: while it stays the same, get() answers the same.
  std::uint64_t generation() const { return generation_.load(); }

  // The lifetime text ("10", "10 m", "1d") in milliseconds, or nothing after a log line.
  static std::optional<std::uint64_t> parseLifetime(std::string_view text);
  // Depth-first dotted paths of every value that is not a map, and of every empty map, without
  // "tm.lifetime" unless other values under "tm" are saved; with the keys as pushed (keyPath)
  // where the dotted path would change them.
  static std::vector<TAGKeyValue> flattenMap(const TAGMapPtr& map);
  // The one value that, merged into any position, gives what merging `first` and then `second`
  // gives; null when there is none (a list or map merged over a value of another kind).
  static TAGObjectPtr composedValue(const TAGObjectPtr& first, const TAGObjectPtr& second);
  // Whether merging `later` into any position gives what merging `earlier` and then `later` gives:
  // a value that replaces whole, or a list or map covering `earlier` (a list no shorter, a map
  // whose first keys are its keys in order), position by position and key by key.
  static bool makesRedundant(const TAGObjectPtr& later, const TAGObjectPtr& earlier);
  // What a position of the model holding nothing holds once each value is merged into it in turn
  // (lists position by position, maps key by key, anything else replacing what was there); null
  // for no values.
  static TAGObjectPtr mergedValues(const std::vector<TAGObjectPtr>& values);

 private:
  class Callback;
  struct Node;

  void loadSavedMaps();
  void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues);
  // `save`: whether a lifetime makes it saved (not for a replayed entry, saved already).
  void pushWithoutWaitingForSaved(const TAGMapPtr& update, bool save = true);
  void processQueuedUpdates();
  void processUpdate(const TAGMapPtr& update);
  // Pays the thread's budget for merging the value into the model, walking it as the merge will
  // (a value whose parts are shared is merged unfolded, a node at every place a part stands),
  // before anything is made; false once the budget is spent.
  static bool payForMerge(const TAGObject& value);
  void notifyListeners(const TAGMapPtr& update);
  void savePersistentlyIfNeeded(const TAGMapPtr& update);

  const std::shared_ptr<TAGDataLayerPersistentStore> store_;

  // Held for a whole push (listeners may push again on the same thread); guards the update queue
  // and depth.
  TAGOrderedRecursiveMutex pushLock_{TAGLockRank::Push};
  std::deque<TAGMapPtr> updateQueue_;  // newest at the front
  int pushDepth_ = 0;

  // Guards model_.
  mutable std::mutex modelMutex_;
  std::unique_ptr<Node> model_;
  std::atomic<std::uint64_t> generation_{0};

  // Guards listeners_.
  std::mutex listenersMutex_;
  std::vector<std::shared_ptr<TAGDataLayerListener>> listeners_;

  // With loadingCondition_, lets pushes and lookups wait until the saved entries are loaded.
  mutable std::mutex loadingMutex_;
  mutable std::condition_variable loadingCondition_;
  std::atomic<bool> loaded_{false};
  std::atomic<std::thread::id> loadingThread_{};
};
