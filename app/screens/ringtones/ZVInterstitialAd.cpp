/*
 * Keeps one process-wide ad factory and makes ads through it; an empty factory gives null instead
 * of a call that would throw std::bad_function_call.
 */
#include "app/screens/ringtones/ZVInterstitialAd.h"

namespace {
ZVInterstitialAd::Factory& installed() {
  static ZVInterstitialAd::Factory factory;
  return factory;
}
}  // namespace

void ZVInterstitialAd::setFactory(Factory factory) { installed() = std::move(factory); }

std::shared_ptr<ZVInterstitialAd> ZVInterstitialAd::interstitialAdControllerForAdUnitId(
    const std::string& adUnitID, std::function<void()> didLoad) {
  const auto& factory = installed();
  return factory ? factory(adUnitID, std::move(didLoad)) : nullptr;
}
