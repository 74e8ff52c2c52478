#pragma once

#include <cstdint>

// Types shared by the ad display classes and the ad views. The ad size record (VVAdSize) and the
// star rating (VVAdStarRating) come from the ad SDK core.

// The kind of a placement, as the controller, the adapter registry, the adapters and the request
// environment number it.
enum VVAdPlacementType : std::int32_t {
  VVAdPlacementTypeNone = 0,
  VVAdPlacementTypeBanner = 1,
  VVAdPlacementTypeInterstitial = 2,
  VVAdPlacementTypeNative = 3,
};

// What kind of command a "vvad" URL ran, as the command processor tells its owner.
enum VVAdCommand : std::int32_t {
  VVAdCommandClick = 0,  // a click-through ran; the owner handles it as a click
  VVAdCommandClose = 1,  // the ad asked to be closed
};

// What a command did, as the command processor reports it and the "bounceback" client event
// records it.
enum VVAdAction : std::int32_t {
  VVAdActionStore = 0,             // the store sheet, or the store's web page outside the app
  VVAdActionOpenLink = 1,          // a link in the in-app browser, or outside the app
  VVAdActionClose = 2,             // the ad closed
  VVAdActionAppsite = 3,           // one of the ad's app URLs opened outside the app
  VVAdActionShowInterstitial = 4,  // the secondary interstitial was shown
};

// A view that lays itself out again when told its geometry or content changed.
class VVAdUpdatableView {
 public:
  virtual ~VVAdUpdatableView() = default;
  // true: the geometry or content changed and the view lays itself out again; false does nothing.
  virtual void updateView(bool changed) = 0;
};

// Marks a view whose colours and fonts the native ad view's attribute pass leaves alone.
class VVNativeAdViewImmutable {
 public:
  virtual ~VVNativeAdViewImmutable() = default;
};
