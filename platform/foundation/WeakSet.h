#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

// An unordered set that holds its members weakly: a member that goes away drops out of it.
// Members are told apart by address. Not thread-safe.
template <typename T>
class WeakSet {
 public:
  // Adds the object (nothing for null or a member).
  void insert(const std::shared_ptr<T>& object) {
    if (!object || contains(object.get())) return;
    members_.push_back(object);
  }
  void erase(const T* object) {
    std::erase_if(members_, [&](const std::weak_ptr<T>& m) { return m.lock().get() == object; });
  }
  bool contains(const T* object) const {
    if (!object) return false;
    for (const auto& m : members_) {
      if (m.lock().get() == object) return true;
    }
    return false;
  }
  // The members still alive.
  std::vector<std::shared_ptr<T>> allObjects() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& m : members_) {
      if (auto alive = m.lock()) out.push_back(std::move(alive));
    }
    return out;
  }
  std::size_t count() const { return allObjects().size(); }
  // Adds every member of the other set.
  void unionSet(const WeakSet& other) {
    for (const auto& object : other.allObjects()) insert(object);
  }

 private:
  std::vector<std::weak_ptr<T>> members_;
};

}  // namespace platform
