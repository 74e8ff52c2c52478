/*
 * Ties notification registrations to the life of an object. A centre keeps the tokens it got from
 * the platform's default centre and gives them up on request or in its destructor, while a
 * process-wide table keyed by object address holds the centre attached to each object. The table's
 * lock covers look-ups and edits only: centres taken out are parked in local variables declared
 * outside the locked scope, so their destructors, which call the platform centre, run after the
 * lock is released.
 */
#include "ads/core/util/VVNotificationCenter.h"

#include <unordered_map>

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Exception.h"

namespace {

// The strong pointer keeps the centre alive when its callers hold none. The weak one tells whether
// the object is still there, which the address used as key cannot show.
struct Attachment {
  std::weak_ptr<const void> object;
  std::shared_ptr<VVNotificationCenter> centre;
};

// The process-wide attachment table, by object address.
struct Attachments {
  std::mutex mutex;
  std::unordered_map<const void*, Attachment> table;

  // Takes out the entries whose object is gone; the caller tears them down outside the lock.
  std::vector<std::shared_ptr<VVNotificationCenter>> takeExpiredLocked() {
    std::vector<std::shared_ptr<VVNotificationCenter>> expired;
    for (auto it = table.begin(); it != table.end();) {
      if (it->second.object.expired()) {
        expired.push_back(std::move(it->second.centre));
        it = table.erase(it);
      } else {
        ++it;
      }
    }
    return expired;
  }
};

// Never deleted, so destructors that run while the process exits can still use the table.
Attachments& attachments() {
  static auto* instance = new Attachments;
  return *instance;
}

void requireParameter(bool present, const char* name) {
  if (!present) {
    throw platform::Exception("NSInternalInconsistencyException",
                              std::string("Invalid parameter not satisfying: ") + name);
  }
}

}  // namespace

// The table needs no update here: an attached centre is held by its entry, so this runs only when
// that entry is gone.
VVNotificationCenter::~VVNotificationCenter() { removeTokens(); }

platform::NotificationCenter& VVNotificationCenter::notificationCenter() {
  return platform::NotificationCenter::defaultCenter();
}

void VVNotificationCenter::addNotificationWithName(std::string_view name, Block block) {
  addNotificationWithName(name, nullptr, std::move(block));
}

void VVNotificationCenter::addNotificationWithName(std::string_view name, const void* object,
                                                   Block block) {
  addNotificationWithName(name, object, platform::OperationQueue::mainQueue(), std::move(block));
}

void VVNotificationCenter::addNotificationWithName(std::string_view name, const void* object,
                                                   std::shared_ptr<platform::Executor> queue,
                                                   Block block) {
  requireParameter(!name.empty(), "name");
  requireParameter(static_cast<bool>(block), "block");
  Block guarded = std::move(block);
  // Decided at registration: a centre with no object registers the block as it stands.
  if (objectIdentity_) {
    // Nothing runs once the owner is gone, even before its entry is dropped.
    guarded = [owner = object_, block = std::move(guarded)](const platform::Notification& n) {
      // `alive` holds the owner until the block returns, so it cannot be destroyed halfway
      // through. The capture itself is weak, so a registration does not prolong the owner's life.
      if (auto alive = owner.lock()) block(n);
    };
  }
  notifications_.push_back(
      notificationCenter().addObserverForName(name, object, std::move(queue), std::move(guarded)));
}

void VVNotificationCenter::removeAllObservers() {
  removeTokens();
  if (objectIdentity_) {
    auto& shared = attachments();
    // May take over the last reference to this centre. It is dropped at the end of the branch,
    // after the lock is released and after the members below are written; dropping it sooner could
    // destroy the centre while it is still in use.
    std::shared_ptr<VVNotificationCenter> detached;
    {
      std::lock_guard lock(shared.mutex);
      auto it = shared.table.find(objectIdentity_);
      // Erases the entry only if it still holds this centre; another one attached to the object in
      // the meantime stays.
      if (it != shared.table.end() && it->second.centre.get() == this) {
        detached = std::move(it->second.centre);
        shared.table.erase(it);
      }
    }
    objectIdentity_ = nullptr;
    object_.reset();
  }
}

void VVNotificationCenter::removeTokens() {
  for (const auto& token : notifications_) notificationCenter().removeObserver(token);
  notifications_.clear();
}

std::shared_ptr<VVNotificationCenter> VVNotificationCenter::notificationCenterForObject(
    const std::shared_ptr<const void>& object, bool create) {
  if (!object) return nullptr;
  auto& shared = attachments();
  std::vector<std::shared_ptr<VVNotificationCenter>> expired;
  std::shared_ptr<VVNotificationCenter> centre;
  {
    std::lock_guard lock(shared.mutex);
    // The sweep has to come before the look-up: a new object can have the address of a dead one
    // and would otherwise be handed the old centre.
    expired = shared.takeExpiredLocked();
    auto it = shared.table.find(object.get());
    if (it != shared.table.end()) {
      centre = it->second.centre;
    } else if (create) {
      // Made under the same lock as the look-up, so two threads asking at once get the same
      // centre.
      centre = std::make_shared<VVNotificationCenter>();
      centre->object_ = object;
      centre->objectIdentity_ = object.get();
      shared.table[object.get()] = Attachment{object, centre};
    }
  }
  return centre;
}

void VVNotificationCenter::setNotificationCenter(std::shared_ptr<VVNotificationCenter> centre,
                                                 const std::shared_ptr<const void>& object) {
  if (!object) return;
  auto& shared = attachments();
  std::vector<std::shared_ptr<VVNotificationCenter>> released;
  {
    std::lock_guard lock(shared.mutex);
    released = shared.takeExpiredLocked();
    auto it = shared.table.find(object.get());
    if (it != shared.table.end()) {
      // The replaced centre moves to `released`, which is destroyed after the lock. Passing the
      // centre already attached works too, as `centre` keeps it alive while its entry is replaced.
      released.push_back(std::move(it->second.centre));
      shared.table.erase(it);
    }
    if (centre) {
      centre->object_ = object;
      centre->objectIdentity_ = object.get();
      shared.table[object.get()] = Attachment{object, std::move(centre)};
    }
  }
}

void VVNotificationCenter::removeAllObserversForObject(const void* object) {
  if (!object) return;
  std::shared_ptr<VVNotificationCenter> centre;
  {
    auto& shared = attachments();
    std::lock_guard lock(shared.mutex);
    auto it = shared.table.find(object);
    if (it != shared.table.end()) centre = it->second.centre;
  }
  // Called after the lock is released because removeAllObservers() takes the same mutex, which is
  // not recursive. The copied pointer keeps the centre alive during the call.
  if (centre) centre->removeAllObservers();
}
