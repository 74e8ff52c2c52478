#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/Observable.h"
#include "platform/foundation/Value.h"

namespace platform {

// The keys of the change dictionary an observer of a key path is handed.
inline constexpr const char* kKeyValueChangeKindKey = "kind";
inline constexpr const char* kKeyValueChangeNewKey = "new";
inline constexpr const char* kKeyValueChangeOldKey = "old";
inline constexpr const char* kKeyValueChangeNotificationIsPriorKey = "notificationIsPrior";
// The kind of a change of a property's value (the platform's "setting").
inline constexpr std::int64_t kKeyValueChangeSetting = 1;

// An object whose observable properties can be observed by name. Observers get the change
// dictionary: the kind, and the new and old values (and the prior flag) as their options asked
// (ObservingOptions). Calls run on the thread that changed the value.
class KeyValueObservable {
 public:
  using ChangeHandler = std::function<void(const Value& change)>;
  using Token = std::uint64_t;

  virtual ~KeyValueObservable() = default;
  // Registers the handler for the key path; 0 when the object publishes no such key path.
  Token addObserverForKeyPath(const std::string& keyPath, unsigned options, ChangeHandler handler);
  // Removes one registration; an unknown token changes nothing.
  void removeObserverForKeyPath(const std::string& keyPath, Token token);

 protected:
  // Publishes a property under a key path; its values are handed on as Values. The property
  // must live as long as this object.
  template <class T>
  void publish(std::string keyPath, Observable<T>& property) {
    Publication publication;
    publication.observe = [&property](unsigned options, ChangeHandler handler) {
      return property.observe(options, [handler = std::move(handler)](const ObservedChange<T>& c) {
        Value change = Value::map({{kKeyValueChangeKindKey, kKeyValueChangeSetting}});
        if (c.newValue) change.set(kKeyValueChangeNewKey, Value(*c.newValue));
        if (c.oldValue) change.set(kKeyValueChangeOldKey, Value(*c.oldValue));
        if (c.isPrior) change.set(kKeyValueChangeNotificationIsPriorKey, true);
        handler(change);
      });
    };
    publication.remove = [&property](Token token) { property.removeObserver(token); };
    std::lock_guard lock(publicationsMutex_);
    publications_[std::move(keyPath)] = std::move(publication);
  }

 private:
  struct Publication {
    std::function<Token(unsigned, ChangeHandler)> observe;
    std::function<void(Token)> remove;
  };
  // Guards publications_.
  std::mutex publicationsMutex_;
  std::map<std::string, Publication> publications_;
};

}  // namespace platform
