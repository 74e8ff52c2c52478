/*
 * Supplies the throwing defaults of the abstract ad adapter and the lookup that turns an adapter
 * id and a placement type into a new adapter. Every lookup goes through classForId, which asks a
 * built-in table first and then the class registry under a name composed from id and type. Having
 * a class and being able to make an instance therefore agree: both
 * availableAdaptersForPlacementType and adapterInstanceForId rest on that one answer. The lookup
 * keeps no state of its own.
 */
#include "ads/display/adapters/VVDisplayAdAdapter.h"

#include "ads/display/VVAdDisplayTypes.h"
#include "ads/display/adapters/VVANBannerAdAdapter.h"
#include "ads/display/adapters/VVANInterstitialAdAdapter.h"
#include "ads/display/adapters/VVANNativeAdAdapter.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/TypeName.h"

void VVDisplayAdAdapter::loadAdData(const platform::Value&, VVAdSize, std::int32_t,
                                    const std::optional<std::string>&, std::int32_t) {
  notImplemented("loadAdData:forSize:forOrientation:forPlacement:minViewability");
}

void VVDisplayAdAdapter::startAd() { notImplemented("startAd"); }

// Needs no return value, because notImplemented is declared noreturn.
bool VVDisplayAdAdapter::startAdFromRootViewController(
    const std::shared_ptr<platform::ui::ViewController>&) {
  notImplemented("startAdFromRootViewController");
}

void VVDisplayAdAdapter::onImpressionWithExtraData(const platform::Value&, const VVAdPostData&) {
  notImplemented("onImpressionWithExtraData:withPostData");
}

void VVDisplayAdAdapter::onClickForViewController(
    const std::shared_ptr<platform::ui::ViewController>&, const platform::Value&) {
  notImplemented("onClickForViewController:withExtraData");
}

void VVDisplayAdAdapter::onVideoPlayWithExtraData(const platform::Value&) {
  notImplemented("onVideoPlayWithExtraData");
}

void VVDisplayAdAdapter::onVideoSkipWithExtraData(const platform::Value&) {
  notImplemented("onVideoSkipWithExtraData");
}

void VVDisplayAdAdapter::setFrame(const platform::ui::Rect& frame) {
  if (adView_) adView_->setFrame(frame);
}

// typeid on *this gives the dynamic class, so a subclass shows its own name without overriding
// this.
std::string VVDisplayAdAdapter::description() const {
  return platform::objectDescription(this, typeid(*this));
}

// Appends the final colon itself, so callers pass the selector without it: "startAd" on a class
// named Plain gives "[Plain startAd:] not implemented."
void VVDisplayAdAdapter::notImplemented(const char* selector) const {
  throw platform::Exception(
      "NSInternalInconsistencyException",
      "[" + platform::demangledTypeName(typeid(*this)) + " " + selector + ":] not implemented.");
}

std::vector<std::string> VVAdAdapterManager::registeredAdapters() { return {"AN"}; }

// The id is inserted unchecked: "Test" with type 2 gives "VVTestInterstitialAdAdapter" whether or
// not such a class exists. Type 0 has no name here, although it has an empty built-in table.
std::optional<std::string> VVAdAdapterManager::classNameForId(const std::string& adapterID,
                                                              std::int32_t placementType) {
  switch (placementType) {
    case VVAdPlacementTypeBanner:
      return "VV" + adapterID + "BannerAdAdapter";
    case VVAdPlacementTypeInterstitial:
      return "VV" + adapterID + "InterstitialAdAdapter";
    case VVAdPlacementTypeNative:
      return "VV" + adapterID + "NativeAdAdapter";
    default:
      return std::nullopt;
  }
}

std::optional<VVAdAdapterManager::Factories> VVAdAdapterManager::builtInClassesForPlacementType(
    std::int32_t placementType) {
  switch (placementType) {
    case VVAdPlacementTypeNone:
      return Factories{};
    case VVAdPlacementTypeNative:
      return Factories{{"AN", [] { return std::make_shared<VVANNativeAdAdapter>(); }}};
    case VVAdPlacementTypeBanner:
      return Factories{{"AN", [] { return std::make_shared<VVANBannerAdAdapter>(); }}};
    case VVAdPlacementTypeInterstitial:
      return Factories{{"AN", [] { return std::make_shared<VVANInterstitialAdAdapter>(); }}};
    default:
      return std::nullopt;
  }
}

// For "AN" with types 1 to 3 the built-in table answers, so a registry class of the same name is
// not consulted. Type 0 gets past the table with no entry and then ends at the missing class name.
std::optional<VVAdAdapterManager::Factory> VVAdAdapterManager::classForId(
    const std::string& adapterID, std::int32_t placementType) {
  if (auto builtIn = builtInClassesForPlacementType(placementType)) {
    // The factory is copied out on return, since the table is a local that dies with this block.
    if (auto it = builtIn->find(adapterID); it != builtIn->end()) return it->second;
  }
  auto name = classNameForId(adapterID, placementType);
  if (!name) return std::nullopt;
  // A class of that name registered for another base is not found.
  Factory factory = platform::ClassRegistry::shared().factory<VVDisplayAdAdapter>(*name);
  // An empty factory becomes nullopt, so callers may call whatever they receive without a second
  // check.
  if (!factory) return std::nullopt;
  return factory;
}

std::vector<std::string> VVAdAdapterManager::availableAdaptersForPlacementType(
    std::int32_t placementType) {
  std::vector<std::string> available;
  for (const auto& id : registeredAdapters()) {
    if (classForId(id, placementType)) available.push_back(id);
  }
  return available;
}

std::shared_ptr<VVDisplayAdAdapter> VVAdAdapterManager::adapterInstanceForId(
    const std::string& adapterID, std::int32_t placementType) {
  auto factory = classForId(adapterID, placementType);
  // Each call runs the factory again. The caller has to set the delegate before loading, or the
  // adapter has nobody to answer to.
  return factory ? (*factory)() : nullptr;
}
