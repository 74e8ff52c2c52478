#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/KeyValueObserving.h"
#include "platform/foundation/Value.h"

class TBXKeyValueChangeNotification;

// The method an observer is sent with each change: a plain function taking the observer (the
// object given at registration) and the notification. Its address names it, as a selector's does.
using TBXKeyValueSelector = void (*)(const std::shared_ptr<void>& observer,
                                     const TBXKeyValueChangeNotification& notification);

// What an observer's selector is given: the key path, the observed object, the registration's
// user info and the platform's change dictionary.
class TBXKeyValueChangeNotification {
 public:
  TBXKeyValueChangeNotification(std::string keyPath,
                                std::shared_ptr<platform::KeyValueObservable> object,
                                platform::Value userInfo, platform::Value change)
      : keyPath_(std::move(keyPath)),
        object_(std::move(object)),
        userInfo_(std::move(userInfo)),
        change_(std::move(change)) {}

  const std::string& keyPath() const { return keyPath_; }
  const std::shared_ptr<platform::KeyValueObservable>& object() const { return object_; }
  const platform::Value& userInfo() const { return userInfo_; }
  const platform::Value& change() const { return change_; }
  std::string description() const;

  friend bool operator==(const TBXKeyValueChangeNotification&,
                         const TBXKeyValueChangeNotification&) = default;

 private:
  std::string keyPath_;
  std::shared_ptr<platform::KeyValueObservable> object_;
  platform::Value userInfo_;
  platform::Value change_;
};

// One registration: observes the object's key path and sends the selector to the observer. The
// observer and the object are held weakly: a destroyed observer is never called.
class TBXKeyValueObservingHelper {
 public:
  TBXKeyValueObservingHelper(std::weak_ptr<void> observer,
                             std::weak_ptr<platform::KeyValueObservable> object,
                             std::string keyPath, TBXKeyValueSelector selector,
                             platform::Value userInfo, unsigned options);
  ~TBXKeyValueObservingHelper();
  TBXKeyValueObservingHelper(const TBXKeyValueObservingHelper&) = delete;
  TBXKeyValueObservingHelper& operator=(const TBXKeyValueObservingHelper&) = delete;

  // Stops observing and forgets the object.
  void deregister();
  std::string description() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The process-wide registry of selector-based observations, one helper per registration key
// "<observer>:<key path>:<selector>:<object>" (addresses in hex). Thread-safe.
class TBXKeyValueObservingCenter {
 public:
  static TBXKeyValueObservingCenter& defaultCenter();

  // Registers (replacing a registration under the same key, so a change is sent once).
  void addObserver(const std::shared_ptr<void>& observer,
                   const std::shared_ptr<platform::KeyValueObservable>& object,
                   const std::string& keyPath, TBXKeyValueSelector selector,
                   platform::Value userInfo, unsigned options);
  // Removes the registration; with object, key path and selector all absent, every registration
  // of the observer.
  void removeObserver(const void* observer, const platform::KeyValueObservable* object,
                      const std::optional<std::string>& keyPath, TBXKeyValueSelector selector);
  static std::string dictionaryKeyForObserver(const void* observer,
                                              const platform::KeyValueObservable* object,
                                              const std::optional<std::string>& keyPath,
                                              TBXKeyValueSelector selector);

 private:
  // Guards observerHelpers_.
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TBXKeyValueObservingHelper>> observerHelpers_;
};

// The observed object's additions: register and remove an observer of one of its key paths. A
// missing observer or selector, or an empty key path, is refused with an error line.
void tbx_addObserver(const std::shared_ptr<platform::KeyValueObservable>& object,
                     const std::shared_ptr<void>& observer, const std::string& keyPath,
                     TBXKeyValueSelector selector, platform::Value userInfo, unsigned options);
void tbx_removeObserver(const std::shared_ptr<platform::KeyValueObservable>& object,
                        const std::shared_ptr<void>& observer, const std::string& keyPath,
                        TBXKeyValueSelector selector);
// The observer's addition: removes every registration it has, on any object.
void tbx_stopObservingAllKeyPaths(const void* observer);
