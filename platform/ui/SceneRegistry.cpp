/*
 * Keeps controller factories by scene identifier, together with the identifier of the initial
 * scene, behind one mutex. Both instantiation paths copy what they need while holding the lock and
 * act on the copy after releasing it; the initial path then goes through the same lookup as a
 * named scene.
 */
#include "platform/ui/SceneRegistry.h"

#include "platform/foundation/Exception.h"

namespace platform::ui {

SceneRegistry& SceneRegistry::shared() {
  static SceneRegistry* registry = new SceneRegistry();  // lives for the whole process
  return *registry;
}

void SceneRegistry::registerScene(const std::string& identifier, Factory factory) {
  std::lock_guard lock(mutex_);
  factories_[identifier] = std::move(factory);
}

bool SceneRegistry::hasScene(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  return factories_.count(identifier) > 0;
}

void SceneRegistry::setInitialScene(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  initial_ = identifier;
}

ViewControllerPtr SceneRegistry::instantiate(const std::string& identifier) const {
  // Copied out so it runs with the mutex released: a factory that asks the registry for another
  // scene would otherwise lock the same non-recursive mutex twice.
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(identifier);
    if (it != factories_.end()) factory = it->second;
  }
  ViewControllerPtr controller = factory ? factory() : nullptr;
  if (!controller) {
    throw Exception(
        "NSInvalidArgumentException",
        "Storyboard doesn't contain a view controller with identifier '" + identifier + "'");
  }
  controller->setStoryboardIdentifier(identifier);
  return controller;
}

ViewControllerPtr SceneRegistry::instantiateInitial() const {
  std::string initial;
  {
    std::lock_guard lock(mutex_);
    initial = initial_;
  }
  // An initial identifier that is set but has no factory throws here instead of giving null.
  return initial.empty() ? nullptr : instantiate(initial);
}

void SceneRegistry::clear() {
  std::lock_guard lock(mutex_);
  factories_.clear();
  initial_.clear();
}

}  // namespace platform::ui
