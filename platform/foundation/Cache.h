#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace platform {

// A memory cache bounded by the total cost of its entries and by their count: each entry is
// stored with a cost, and when the sum passes totalCostLimit, or the count passes countLimit, the
// least recently used entries are dropped until both fit again; an entry costlier than the whole
// limit is not kept. A limit of 0 means no limit. Like the
// platform's caches it may drop any entry at any time, so callers treat a miss as normal. Any
// thread may use it.
template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class Cache {
 public:
  explicit Cache(std::size_t totalCostLimit = 0, std::size_t countLimit = 0)
      : countLimit_(countLimit), limit_(totalCostLimit) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  std::optional<Value> object(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  void setObject(const Key& key, Value value, std::size_t cost) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) eraseLocked(it);
    if (limit_ > 0 && cost > limit_) return;
    order_.push_front(Entry{key, std::move(value), cost});
    index_.emplace(key, order_.begin());
    totalCost_ += cost;
    trimLocked();
  }

  // Drops the least recently used entries until the rest fit the new limit.
  void setTotalCostLimit(std::size_t totalCostLimit) {
    std::lock_guard lock(mutex_);
    limit_ = totalCostLimit;
    trimLocked();
  }
  void setLimits(std::size_t totalCostLimit, std::size_t countLimit) {
    std::lock_guard lock(mutex_);
    limit_ = totalCostLimit;
    countLimit_ = countLimit;
    trimLocked();
  }

  void removeObject(const Key& key) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) eraseLocked(it);
  }

  void removeAllObjects() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
    totalCost_ = 0;
  }

  std::size_t totalCostLimit() const {
    std::lock_guard lock(mutex_);
    return limit_;
  }
  std::size_t countLimit() const {
    std::lock_guard lock(mutex_);
    return countLimit_;
  }
  std::size_t totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

 private:
  struct Entry {
    Key key;
    Value value;
    std::size_t cost;
  };
  using Order = std::list<Entry>;
  using Index = std::unordered_map<Key, typename Order::iterator, Hash, Equal>;

  void trimLocked() {
    while (!order_.empty() && ((limit_ > 0 && totalCost_ > limit_) ||
                               (countLimit_ > 0 && order_.size() > countLimit_))) {
      eraseLocked(index_.find(order_.back().key));
    }
  }
  void eraseLocked(typename Index::iterator it) {
    totalCost_ -= it->second->cost;
    order_.erase(it->second);
    index_.erase(it);
  }

  // Guards the entries, their total cost and the limits.
  mutable std::mutex mutex_;
  std::size_t countLimit_;
  Order order_;  // most recently used first
  Index index_;
  std::size_t limit_;
  std::size_t totalCost_ = 0;
};

}  // namespace platform
