#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Executor.h"
#include "platform/foundation/Value.h"

namespace platform {

// A notification: a name, the posting object and user info. The object is kept twice: as an
// identity pointer for observers' filters, and (when posted as a shared_ptr) as a reference the
// observer may take back with objectAs<T>() if it knows the poster's type.
struct Notification {
  std::string name;
  const void* object = nullptr;
  std::shared_ptr<void> objectRef;
  Value userInfo;

  template <class T>
  std::shared_ptr<T> objectAs() const {
    return std::static_pointer_cast<T>(objectRef);
  }
};

// Answered by addObserver; hand it back to removeObserver. A default token is empty.
class NotificationToken {
 public:
  NotificationToken() = default;
  explicit operator bool() const { return id_ != 0; }
  friend bool operator==(const NotificationToken&, const NotificationToken&) = default;

 private:
  friend class NotificationCenter;
  explicit NotificationToken(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Delivers posted notifications to the observers whose name and object filters match, in the
// order they were added. Without a queue an observer runs on the posting thread, inside post();
// with one it runs there later. Thread-safe. An observer removed before it is called, even
// during the same post or while its queued delivery waits, is not called.
class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // The block form. An empty name matches every name and a null object every poster.
  NotificationToken addObserverForName(std::string_view name, const void* object,
                                       std::shared_ptr<Executor> queue, Block block);
  // The target form: the observer is known by its owner's address, so removeObserver(owner)
  // removes everything the owner registered.
  void addObserver(const void* owner, std::string_view name, const void* object, Block block);

  void removeObserver(const NotificationToken& token);
  // Removes the owner's observers; a non-empty name or a non-null object narrows the removal.
  void removeObserver(const void* owner, std::string_view name = {}, const void* object = nullptr);

  void post(const Notification& notification);
  void post(std::string name, const void* object = nullptr, Value userInfo = {});
  template <class T>
  void post(std::string name, const std::shared_ptr<T>& object, Value userInfo = {}) {
    post(Notification{std::move(name), object.get(),
                      std::const_pointer_cast<void>(std::static_pointer_cast<const void>(object)),
                      std::move(userInfo)});
  }

  // Number of registered observers (tests use it to check removal).
  std::size_t observerCount() const;

 private:
  struct Entry;
  std::shared_ptr<Entry> add(const void* owner, std::string_view name, const void* object,
                             std::shared_ptr<Executor> queue, Block block);
  // Guards the observers and the next id.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::uint64_t nextId_ = 1;
};

}  // namespace platform
