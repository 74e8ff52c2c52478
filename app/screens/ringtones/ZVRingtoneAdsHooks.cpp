/*
 * Holds the one installed hooks object in a function-local static, shared with callers, so a
 * replaced object lives on while someone still keeps it.
 */
#include "app/screens/ringtones/ZVRingtoneAdsHooks.h"

namespace {
std::shared_ptr<ZVRingtoneAdsHooks>& installedRingtoneAdsHooks() {
  static std::shared_ptr<ZVRingtoneAdsHooks> hooks;
  return hooks;
}
}  // namespace

void ZVRingtoneAdsHooks::setCurrent(std::shared_ptr<ZVRingtoneAdsHooks> hooks) {
  installedRingtoneAdsHooks() = std::move(hooks);
}

std::shared_ptr<ZVRingtoneAdsHooks> ZVRingtoneAdsHooks::current() {
  return installedRingtoneAdsHooks();
}
