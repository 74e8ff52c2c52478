#pragma once

#include <memory>

class ZVServiceLayer;
class ZVZorvikAppManager;

// The services the ringtone screens talk to: the process's service layer and legacy app manager,
// unless a test (or a tool with its own service graph) puts others in their place. Main thread.
class RingtoneScreenServices {
 public:
  RingtoneScreenServices() = delete;

  static std::shared_ptr<ZVServiceLayer> layer();
  static std::shared_ptr<ZVZorvikAppManager> appManager();
  // Null restores the shared ones.
  static void override(std::shared_ptr<ZVServiceLayer> layer,
                       std::shared_ptr<ZVZorvikAppManager> appManager);
};
