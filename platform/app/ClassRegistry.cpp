/*
 * Maps a class name to one factory and the base type it was registered for. The header's templates
 * turn typed factories into factories of shared_ptr<void> and cast the results back, which is
 * sound only because factoryErased compares the base first.
 */
#include "platform/app/ClassRegistry.h"

namespace platform {

ClassRegistry& ClassRegistry::shared() {
  // Never deleted, so code that runs during static destruction can still use it.
  static auto* registry = new ClassRegistry();
  return *registry;
}

void ClassRegistry::addErased(const std::string& name, std::type_index base,
                              std::function<std::shared_ptr<void>()> factory) {
  std::lock_guard lock(mutex_);
  // Registering a name again replaces its factory and its base.
  entries_.insert_or_assign(name, Entry{base, std::move(factory)});
}

bool ClassRegistry::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return entries_.count(name) != 0;
}

std::shared_ptr<void> ClassRegistry::makeErased(const std::string& name,
                                                std::type_index base) const {
  // The factory is a copy and runs with the lock released, so it may use the registry itself.
  auto factory = factoryErased(name, base);
  return factory ? factory() : nullptr;
}

std::function<std::shared_ptr<void>()> ClassRegistry::factoryErased(const std::string& name,
                                                                    std::type_index base) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end() || it->second.base != base) return {};
  return it->second.factory;
}

void ClassRegistry::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  entries_.erase(name);
}

std::vector<std::string> ClassRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

}  // namespace platform
