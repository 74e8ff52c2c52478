/*
 * Ties observers to key paths of observable objects and calls a plain function on each change. The
 * free functions check or fill in arguments and go through one shared centre, which stores a
 * helper per combination of observer, key path, selector and object. A helper registers when made
 * and deregisters when removed, replaced or destroyed. Observer and object are held weakly, and
 * calls into the object are made with no lock held, so callbacks may come back into this code.
 */
#include "toolbox/TBXKeyValueObserving.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/foundation/Log.h"

namespace {

std::string addressText(const void* address) {
  // A 64-bit address written as 0x and 16 digits needs 19 bytes with its terminator; snprintf
  // would cut a longer text, not overrun.
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

std::string selectorText(TBXKeyValueSelector selector) {
  return addressText(reinterpret_cast<const void*>(selector));
}

// A missing argument is logged and the caller simply returns, so no error reaches the code that
// asked for the observation.
bool checkedArguments(const void* observer, const std::string& keyPath,
                      TBXKeyValueSelector selector) {
  if (observer && selector && !keyPath.empty()) return true;
  platform::Log::error("Missing observer, keyPath, or selector");
  return false;
}

}  // namespace

std::string TBXKeyValueChangeNotification::description() const {
  return "TBXKeyValueChangeNotification <object = " + addressText(object_.get()) +
         " keypath = " + keyPath_ + " userInfo = " + userInfo_.description() +
         " change = " + change_.description() + ">";
}

// What the registration's handler reaches: it outlives the helper only as long as a change
// that is being delivered.
struct TBXKeyValueObservingHelper::Shared {
  // This and the next three fields are set before registration and not changed afterwards, so the
  // handler reads them without the lock.
  std::weak_ptr<void> observer;
  TBXKeyValueSelector selector = nullptr;
  platform::Value userInfo;
  std::string keyPath;
  // Guards target and token.
  std::mutex mutex;
  std::weak_ptr<platform::KeyValueObservable> target;
  // 0 until the constructor stores the real token, and 0 again after deregister().
  platform::KeyValueObservable::Token token = 0;
};

TBXKeyValueObservingHelper::TBXKeyValueObservingHelper(
    std::weak_ptr<void> observer, std::weak_ptr<platform::KeyValueObservable> object,
    std::string keyPath, TBXKeyValueSelector selector, platform::Value userInfo, unsigned options)
    : shared_(std::make_shared<Shared>()) {
  shared_->observer = std::move(observer);
  shared_->selector = selector;
  shared_->userInfo = std::move(userInfo);
  shared_->keyPath = std::move(keyPath);
  // Must be set before registering, because an initial call looks the object up here and would
  // otherwise be dropped.
  shared_->target = object;
  auto target = object.lock();
  // With the object already gone the helper stays inert, and deregister() later finds nothing to
  // remove.
  if (!target) return;
  // A strong pointer in the handler would let the registration keep this state alive after its
  // helper; with a weak one a late change finds nothing and returns.
  std::weak_ptr<Shared> weakShared = shared_;
  // Registered before the token is stored, so an initial call may arrive first: it is delivered
  // all the same.
  auto token = target->addObserverForKeyPath(
      shared_->keyPath, options, [weakShared](const platform::Value& change) {
        auto shared = weakShared.lock();
        if (!shared) return;
        // The strong pointers taken here keep observer and object alive until the selector
        // returns.
        auto observer = shared->observer.lock();
        std::shared_ptr<platform::KeyValueObservable> object;
        {
          // The lock covers only this copy. Held during the selector, it would deadlock a selector
          // that removes its own observation, since deregister() takes the same mutex.
          std::lock_guard lock(shared->mutex);
          object = shared->target.lock();
        }
        if (!observer || !object) return;
        shared->selector(observer, TBXKeyValueChangeNotification(shared->keyPath, object,
                                                                 shared->userInfo, change));
      });
  std::lock_guard lock(shared_->mutex);
  shared_->token = token;
}

TBXKeyValueObservingHelper::~TBXKeyValueObservingHelper() { deregister(); }

// Takes the target and token and clears both under the lock, so a second call, such as the
// destructor's after an explicit one, finds no target and does nothing. The removal itself runs
// after the lock is released.
void TBXKeyValueObservingHelper::deregister() {
  std::shared_ptr<platform::KeyValueObservable> target;
  platform::KeyValueObservable::Token token;
  {
    std::lock_guard lock(shared_->mutex);
    target = shared_->target.lock();
    token = shared_->token;
    shared_->target.reset();
    shared_->token = 0;
  }
  if (target) target->removeObserverForKeyPath(shared_->keyPath, token);
}

std::string TBXKeyValueObservingHelper::description() const {
  std::shared_ptr<platform::KeyValueObservable> target;
  {
    std::lock_guard lock(shared_->mutex);
    target = shared_->target.lock();
  }
  return "TBXKeyValueObservingHelper <observer = " + addressText(shared_->observer.lock().get()) +
         " keypath = " + shared_->keyPath + " target = " + addressText(target.get()) +
         " selector = " + selectorText(shared_->selector) + ">";
}

TBXKeyValueObservingCenter& TBXKeyValueObservingCenter::defaultCenter() {
  static std::atomic<TBXKeyValueObservingCenter*> center{nullptr};
  TBXKeyValueObservingCenter* existing = center.load();
  if (existing) return *existing;
  auto* made = new TBXKeyValueObservingCenter;
  // If another thread was first, the failed exchange writes that thread's pointer into existing,
  // which is what the last line returns. The installed centre is not deleted, so references to it
  // stay valid until the process ends.
  if (center.compare_exchange_strong(existing, made)) return *made;
  delete made;  // another thread installed one first
  return *existing;
}

std::string TBXKeyValueObservingCenter::dictionaryKeyForObserver(
    const void* observer, const platform::KeyValueObservable* object,
    const std::optional<std::string>& keyPath, TBXKeyValueSelector selector) {
  // The observer comes first in the key, so its address and a colon are a prefix of all its
  // entries. The colon keeps 0x10 apart from 0x100: "0x10:" does not begin "0x100:name".
  if (!object && !keyPath && !selector) return addressText(observer) + ":";
  return addressText(observer) + ":" + keyPath.value_or("(null)") + ":" + selectorText(selector) +
         ":" + addressText(object);
}

void TBXKeyValueObservingCenter::addObserver(
    const std::shared_ptr<void>& observer,
    const std::shared_ptr<platform::KeyValueObservable>& object, const std::string& keyPath,
    TBXKeyValueSelector selector, platform::Value userInfo, unsigned options) {
  // Made before the lock is taken, because registering may deliver an initial change at once and
  // its selector may call the centre again.
  auto helper = std::make_unique<TBXKeyValueObservingHelper>(observer, object, keyPath, selector,
                                                             std::move(userInfo), options);
  std::string key = dictionaryKeyForObserver(observer.get(), object.get(), keyPath, selector);
  std::unique_ptr<TBXKeyValueObservingHelper> replaced;
  {
    std::lock_guard lock(mutex_);
    // A new key gets an empty slot, so nothing is replaced. For a repeated one the old helper is
    // moved out and deregistered below; until then both are registered, and a change in between
    // can arrive twice.
    auto& slot = observerHelpers_[key];
    replaced = std::move(slot);
    slot = std::move(helper);
  }
  if (replaced) replaced->deregister();
}

void TBXKeyValueObservingCenter::removeObserver(const void* observer,
                                                const platform::KeyValueObservable* object,
                                                const std::optional<std::string>& keyPath,
                                                TBXKeyValueSelector selector) {
  std::string key = dictionaryKeyForObserver(observer, object, keyPath, selector);
  std::vector<std::unique_ptr<TBXKeyValueObservingHelper>> taken;
  {
    std::lock_guard lock(mutex_);
    // The map is ordered, so the keys that begin with the prefix stand side by side from
    // lower_bound() on, and the loop can stop at the first that differs.
    for (auto it = observerHelpers_.lower_bound(key);
         it != observerHelpers_.end() && it->first.compare(0, key.size(), key) == 0;) {
      taken.push_back(std::move(it->second));
      it = observerHelpers_.erase(it);
    }
  }
  // Runs outside the lock so that the centre is not held while the objects are called. The
  // helpers' destructors then deregister again, to no effect.
  for (auto& helper : taken) helper->deregister();
}

void tbx_addObserver(const std::shared_ptr<platform::KeyValueObservable>& object,
                     const std::shared_ptr<void>& observer, const std::string& keyPath,
                     TBXKeyValueSelector selector, platform::Value userInfo, unsigned options) {
  if (!checkedArguments(observer.get(), keyPath, selector)) return;
  TBXKeyValueObservingCenter::defaultCenter().addObserver(observer, object, keyPath, selector,
                                                          std::move(userInfo), options);
}

// The arguments must match those of the registration, as together they form the key that is looked
// up.
void tbx_removeObserver(const std::shared_ptr<platform::KeyValueObservable>& object,
                        const std::shared_ptr<void>& observer, const std::string& keyPath,
                        TBXKeyValueSelector selector) {
  if (!checkedArguments(observer.get(), keyPath, selector)) return;
  TBXKeyValueObservingCenter::defaultCenter().removeObserver(observer.get(), object.get(), keyPath,
                                                             selector);
}

// Leaving out the rest selects the prefix form of the key and so takes all of the observer's
// entries. The bare address is only compared as text, so an observer can call this from its own
// destructor, when no shared pointer to it is left.
void tbx_stopObservingAllKeyPaths(const void* observer) {
  TBXKeyValueObservingCenter::defaultCenter().removeObserver(observer, nullptr, std::nullopt,
                                                             nullptr);
}
