#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/ui/Types.h"

namespace platform::ui {

// Cells waiting for reuse, by reuse identifier, and the factories registered for identifiers.
template <class Cell>
class ReuseQueue {
 public:
  using Factory = std::function<std::shared_ptr<Cell>(const std::string& identifier)>;

  void registerFactory(const std::string& identifier, Factory factory) {
    factories_[identifier] = std::move(factory);
  }
  void enqueue(const std::shared_ptr<Cell>& cell, const std::string& identifier) {
    if (!identifier.empty()) pool_[identifier].push_back(cell);
  }
  // A waiting cell (prepared for reuse), a new one from the factory, or null.
  std::shared_ptr<Cell> dequeue(const std::string& identifier) {
    auto& list = pool_[identifier];
    if (!list.empty()) {
      auto cell = list.back();
      list.pop_back();
      cell->prepareForReuse();
      return cell;
    }
    auto it = factories_.find(identifier);
    if (it == factories_.end()) return nullptr;
    auto cell = it->second(identifier);
    if (cell) cell->setReuseIdentifier(identifier);
    return cell;
  }
  // As dequeue, but an identifier nobody registered is a programming error.
  std::shared_ptr<Cell> dequeueRegistered(const std::string& identifier) {
    auto cell = dequeue(identifier);
    if (!cell) {
      throw Exception("NSInternalInconsistencyException",
                      "unable to dequeue a cell with identifier " + identifier +
                          " - must register a class for the identifier");
    }
    return cell;
  }
  // Moves the shown cells whose index path `keep` rejects off screen and into the queue, telling
  // `ended(cell, indexPath)` about each.
  template <class Keep, class Ended>
  void recycle(std::map<IndexPath, std::shared_ptr<Cell>>& visible, Keep keep, Ended ended) {
    for (auto it = visible.begin(); it != visible.end();) {
      if (keep(it->first)) {
        ++it;
        continue;
      }
      auto cell = it->second;
      IndexPath path = it->first;
      it = visible.erase(it);
      cell->removeFromSuperview();
      enqueue(cell, cell->reuseIdentifier());
      ended(*cell, path);
    }
  }
  std::size_t waitingCount(const std::string& identifier) const {
    auto it = pool_.find(identifier);
    return it == pool_.end() ? 0 : it->second.size();
  }

 private:
  std::map<std::string, Factory> factories_;
  std::map<std::string, std::vector<std::shared_ptr<Cell>>> pool_;
};

}  // namespace platform::ui
