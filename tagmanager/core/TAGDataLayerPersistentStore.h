#pragma once

// What the data layer needs of a store for values pushed with a lifetime, and the entries it
// hands over and gets back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tagmanager/core/TAGObject.h"

// One flattened entry: a dotted key and the value found there. `keyPath`, when set, is the list
// of the keys that lead to the value as they were pushed (the top-level key's "."-separated parts,
// then the keys of the maps below it as they are, texts with a "." or numbers): the replay follows
// it instead of splitting the dotted key, which would change such keys.
struct TAGKeyValue {
  std::string key;
  TAGObjectPtr value;
  TAGObjectPtr keyPath = nullptr;

  bool operator==(const TAGKeyValue& other) const {
    return key == other.key && TAGObject::isEqual(value, other.value);
  }
  // 31 * hash(key) + 7 * hash(value), wrapping in 32 bits.
  std::uint32_t hash() const;
  // "TAGKeyValue(<key>, <value>)".
  std::string description() const;
};

class TAGDataLayerPersistentStoreCallback {
 public:
  virtual ~TAGDataLayerPersistentStoreCallback() = default;
  // The saved entries, in the order they were saved.
  virtual void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) = 0;
};

// Implementations report their own failures (through TAGLog); the data layer never hears of them.
class TAGDataLayerPersistentStore {
 public:
  virtual ~TAGDataLayerPersistentStore() = default;
  virtual void saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                             std::uint64_t lifetimeInMillis) = 0;
  // Answers exactly once, possibly on another thread, with an empty list when nothing was read.
  virtual void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) = 0;
  // Deletes the entries whose key is the prefix or starts with the prefix and a ".".
  virtual void clearKeysWithPrefix(const std::string& prefix) = 0;
  // What saving the entries of the map (TAGDataLayer::flattenMap) would keep, in bytes: each
  // dotted key and each value as the store writes it, a value shared in memory at every place it
  // is kept, and what replaying them would cost. Counted without building any of it, so that a
  // save is paid and bounded first; saturates. 0 for a store that keeps nothing.
  virtual std::size_t keptBytes(const TAGMap& map) const {
    (void)map;
    return 0;
  }
  // The most bytes the store keeps: a value that alone would pass it is refused (with a line),
  // losing nothing already stored nor the values saved beside it.
  virtual std::uint64_t maximumBytes() const { return std::numeric_limits<std::uint64_t>::max(); }
  // Returns once what was asked of the store so far is done (a save is on disk).
  virtual void finishPendingOperations() {}
  // The same, giving up at `until`: true when all was done by then.
  virtual bool finishPendingOperations(std::chrono::steady_clock::time_point until) {
    (void)until;
    finishPendingOperations();
    return true;
  }
  // Stops what was asked and is not done yet, logging what is not saved, and returns once
  // nothing of it runs, or at `until`: the end of a run whose time ran out. What still runs then
  // writes nothing more (a save cut short leaves the file as it was).
  virtual void abandonPendingOperations(std::chrono::steady_clock::time_point until) {
    (void)until;
  }
};

// Stores nothing; a load answers at once, on the calling thread, with an empty list.
class TAGNoopDataLayerPersistentStore : public TAGDataLayerPersistentStore {
 public:
  void saveKeyValues(const std::vector<TAGKeyValue>&, std::uint64_t) override {}
  void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) override {
    callback->onKeyValuesLoaded({});
  }
  void clearKeysWithPrefix(const std::string&) override {}
};
