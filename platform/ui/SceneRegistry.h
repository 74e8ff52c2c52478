#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/ViewController.h"

namespace platform::ui {

// The app's storyboard: controllers made by scene identifier. Each instantiation makes a new
// controller and gives it its identifier. Thread-safe registration; instantiate on the main thread.
class SceneRegistry {
 public:
  using Factory = std::function<ViewControllerPtr()>;

  static SceneRegistry& shared();

  void registerScene(const std::string& identifier, Factory factory);
  bool hasScene(const std::string& identifier) const;
  void setInitialScene(const std::string& identifier);
  // Throws NSInvalidArgumentException for an identifier nobody registered, as the platform does.
  ViewControllerPtr instantiate(const std::string& identifier) const;
  // Null when no initial scene is set.
  ViewControllerPtr instantiateInitial() const;
  // Removes every scene (tests).
  void clear();

 private:
  // Guards the factories and the initial scene.
  mutable std::mutex mutex_;
  std::map<std::string, Factory> factories_;
  std::string initial_;
};

}  // namespace platform::ui
