/*
 * Answers each request with the installed override, or with the shared service while that slot is
 * null, so a change takes effect at the next call.
 */
#include "app/screens/ringtones/RingtoneScreenServices.h"

#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVZorvikAppManager.h"

namespace {
std::shared_ptr<ZVServiceLayer>& layerOverride() {
  static std::shared_ptr<ZVServiceLayer> layer;
  return layer;
}
std::shared_ptr<ZVZorvikAppManager>& managerOverride() {
  static std::shared_ptr<ZVZorvikAppManager> manager;
  return manager;
}
}  // namespace

std::shared_ptr<ZVServiceLayer> RingtoneScreenServices::layer() {
  if (auto layer = layerOverride()) return layer;
  return ZVServiceLayer::sharedService();
}

std::shared_ptr<ZVZorvikAppManager> RingtoneScreenServices::appManager() {
  if (auto manager = managerOverride()) return manager;
  return ZVZorvikAppManager::sharedManager();
}

void RingtoneScreenServices::override(std::shared_ptr<ZVServiceLayer> layer,
                                      std::shared_ptr<ZVZorvikAppManager> appManager) {
  // The two slots are independent: a layer with a null manager overrides the layer and leaves the
  // shared manager in use.
  layerOverride() = std::move(layer);
  managerOverride() = std::move(appManager);
}
