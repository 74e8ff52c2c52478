/*
 * Keeps a list of observers and runs the blocks of those that match a posted notification. The
 * list is guarded by mutex_, but blocks run outside it, on the posting thread or through the
 * observer's executor. Entries are shared, so one removed during a post stays alive until that
 * post and its queued calls let go of it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>

namespace platform {

struct NotificationCenter::Entry {
  std::uint64_t id;
  const void* owner;
  std::string name;
  const void* object;
  std::shared_ptr<Executor> queue;
  Block block;
  // Tells posts that already hold this entry that it has left the list.
  std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // lives for the whole process
  return *center;
}

std::shared_ptr<NotificationCenter::Entry> NotificationCenter::add(const void* owner,
                                                                   std::string_view name,
                                                                   const void* object,
                                                                   std::shared_ptr<Executor> queue,
                                                                   Block block) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner;
  entry->name = std::string(name);
  entry->object = object;
  entry->queue = std::move(queue);
  entry->block = std::move(block);
  std::lock_guard lock(mutex_);
  // Taken under the lock, so ids are unique and rise in the order of the list.
  entry->id = nextId_++;
  entries_.push_back(entry);
  return entry;
}

NotificationToken NotificationCenter::addObserverForName(std::string_view name, const void* object,
                                                         std::shared_ptr<Executor> queue,
                                                         Block block) {
  // The null owner keeps this entry out of reach of removal by owner; only its token removes it.
  return NotificationToken(add(nullptr, name, object, std::move(queue), std::move(block))->id);
}

void NotificationCenter::addObserver(const void* owner, std::string_view name, const void* object,
                                     Block block) {
  add(owner, name, object, nullptr, std::move(block));
}

void NotificationCenter::removeObserver(const NotificationToken& token) {
  if (!token) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->id != token.id_) return false;
    e->removed = true;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner, std::string_view name,
                                        const void* object) {
  if (!owner) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    // An empty name or a null object matches everything, so an owner given alone loses all its
    // entries.
    if (e->owner != owner || (!name.empty() && e->name != name) || (object && e->object != object))
      return false;
    e->removed = true;
    return true;
  });
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo) {
  post(Notification{std::move(name), object, nullptr, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  // The matches are copied so that the lock is free while blocks run: a block may add or remove
  // observers, or post again, without waiting on itself. An observer added meanwhile misses this
  // notification.
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if ((e->name.empty() || e->name == notification.name) &&
          (!e->object || e->object == notification.object))
        matching.push_back(e);
  }
  for (auto& e : matching) {
    // An earlier block of this same post may have removed this observer.
    if (e->removed) continue;
    if (e->queue) {
      e->queue->execute([e, notification] {
        // Asked again when the executor gets to it, since the observer may have been removed while
        // the call was queued.
        if (!e->removed) e->block(notification);
      });
    } else {
      e->block(notification);
    }
  }
}

std::size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace platform
