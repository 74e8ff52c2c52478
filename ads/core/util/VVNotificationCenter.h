#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Executor.h"
#include "platform/foundation/NotificationCenter.h"

// A record of the notification observers registered on behalf of one object, so that the object
// can drop all of them in one call (typically in its destructor) and so that they go with it.
//
// At most one centre is attached to an object. The attachment table holds the object weakly: a
// block registered for an object runs only while the object lives, and the entry of an object
// that is gone is dropped (its observers removed) at the table's next use. An owner with a
// destructor calls removeAllObserversForObject(this) there. A centre is used from its owner's
// thread.
class VVNotificationCenter : public std::enable_shared_from_this<VVNotificationCenter> {
 public:
  using Block = std::function<void(const platform::Notification&)>;

  VVNotificationCenter() = default;
  ~VVNotificationCenter();
  VVNotificationCenter(const VVNotificationCenter&) = delete;
  VVNotificationCenter& operator=(const VVNotificationCenter&) = delete;

  static platform::NotificationCenter& notificationCenter();

  // Registers the block with the default centre and records the token. Name and block are
  // required ("NSInternalInconsistencyException" otherwise). The two shorter forms deliver on the
  // main operation queue; a null sender matches every sender.
  void addNotificationWithName(std::string_view name, Block block);
  void addNotificationWithName(std::string_view name, const void* object, Block block);
  void addNotificationWithName(std::string_view name, const void* object,
                               std::shared_ptr<platform::Executor> queue, Block block);
  // Removes every recorded observer, then detaches this centre from its object.
  void removeAllObservers();

  std::size_t observerCount() const { return notifications_.size(); }
  // The object this centre is attached to; nullptr when none.
  const void* object() const { return objectIdentity_; }

  static std::shared_ptr<VVNotificationCenter> notificationCenterForObject(
      const std::shared_ptr<const void>& object, bool create = true);
  // Attaches the centre (or, for nullptr, detaches the one attached) to the object.
  static void setNotificationCenter(std::shared_ptr<VVNotificationCenter> centre,
                                    const std::shared_ptr<const void>& object);
  // removeAllObservers() on the centre attached to the object, if any; creates none. Takes the
  // object's address, so a destructor may call it.
  static void removeAllObserversForObject(const void* object);

 private:
  void removeTokens();

  std::vector<platform::NotificationToken> notifications_;
  std::weak_ptr<const void> object_;
  const void* objectIdentity_ = nullptr;
};
