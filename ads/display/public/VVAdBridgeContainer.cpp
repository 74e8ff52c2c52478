/*
 * Connects the C entry points to the C++ containers and carries the ads' events back to the host's
 * function pointers. A create call makes the ad, puts it in a container of its kind and wraps that
 * in a heap-allocated hold, which the later calls turn back into a shared container. Those calls
 * find the container's kind by dynamic_cast, so one set of functions serves banners, interstitials
 * and native ads. Disposal empties a container but leaves the hold valid; only release frees the
 * hold.
 */
#include "ads/display/public/VVAdBridgeContainer.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "ads/core/util/VVAdLogger.h"

// The host's hold on a container: the host owns it until it releases it.
struct VVAdBridgeContainerRef {
  // One share of the container, perhaps among others held in C++. Disposal leaves it in place, so
  // calls on a disposed container still find an object that answers -1.
  std::shared_ptr<VVAdBridgeContainer> container;
};

// --- Base -------------------------------------------------------------------------------------

char* VVAdBridgeContainer::copyForHost(const std::optional<std::string>& text) {
  // No text and empty text stay distinct: the first gives null, the second a one-byte buffer
  // holding just the NUL.
  if (!text) return nullptr;
  auto* buffer = static_cast<char*>(std::malloc(text->size() + 1));
  if (!buffer) return nullptr;
  // c_str() guarantees a NUL after size() bytes, so "abc" copies 4 bytes. A NUL inside the text is
  // copied too, though a host reading it as a C string stops there.
  std::memcpy(buffer, text->c_str(), text->size() + 1);
  return buffer;
}

void VVAdBridgeContainer::forwardEvent(VVAdBridgeEventCallback callback) const {
  // The identifier is read at the moment of the event. Nothing of the container is used after the
  // host's function returns.
  if (callback) callback(uniqueId_);
}

void VVAdBridgeContainer::forwardError(VVAdBridgeErrorCallback callback,
                                       const platform::Error& error) const {
  // The copy is made only when a function will receive it, since the receiver is the one who frees
  // it.
  if (callback) callback(uniqueId_, copyForHost(error.toString()));
}

// --- Banner -----------------------------------------------------------------------------------

std::shared_ptr<VVAdViewBridgeContainer> VVAdViewBridgeContainer::make(
    std::shared_ptr<VVAdView> adView, int uniqueId) {
  // The setter's type tells makeHolding both the container class and the ad class.
  return makeHolding(&VVAdViewBridgeContainer::setAdView, std::move(adView), uniqueId);
}

void VVAdViewBridgeContainer::setAdView(std::shared_ptr<VVAdView> adView) {
  // Self has to be named because it can't be deduced. A null ad just empties the slot.
  holdAd<VVAdViewBridgeContainer>(adView_, std::move(adView));
}

// Can run repeatedly: the destructor calls it again after an explicit disposal, and the second
// pass finds everything already null.
void VVAdViewBridgeContainer::dispose() {
  // The functions go before the ad, so an event the ad might send while being released finds none
  // to call.
  adViewDidClickCallback_ = nullptr;
  adViewDidFinishHandlingClickCallback_ = nullptr;
  adViewDidLoadCallback_ = nullptr;
  adViewDidFailWithErrorCallback_ = nullptr;
  adViewWillLogImpressionCallback_ = nullptr;
  setAdView(nullptr);
  // Qualified so that the base version runs; an unqualified call would come back here.
  VVAdBridgeContainer::dispose();
}

// --- Interstitial -----------------------------------------------------------------------------

std::shared_ptr<VVInterstitialAdBridgeContainer> VVInterstitialAdBridgeContainer::make(
    std::shared_ptr<VVInterstitialAd> interstitialAd, int uniqueId) {
  return makeHolding(&VVInterstitialAdBridgeContainer::setInterstitialAd,
                     std::move(interstitialAd), uniqueId);
}

// Replacing an ad drops this container's share of the old one but leaves the old one's delegate as
// it was.
void VVInterstitialAdBridgeContainer::setInterstitialAd(
    std::shared_ptr<VVInterstitialAd> interstitialAd) {
  holdAd<VVInterstitialAdBridgeContainer>(interstitialAd_, std::move(interstitialAd));
}

// Follows the banner's order: functions, then ad, then identifier. A function pointer added to the
// class has to be cleared here too, or it stays callable after disposal.
void VVInterstitialAdBridgeContainer::dispose() {
  interstitialAdDidClickCallback_ = nullptr;
  interstitialAdDidCloseCallback_ = nullptr;
  interstitialAdWillCloseCallback_ = nullptr;
  interstitialAdDidLoadCallback_ = nullptr;
  interstitialAdDidFailWithErrorCallback_ = nullptr;
  interstitialAdWillLogImpressionCallback_ = nullptr;
  setInterstitialAd(nullptr);
  VVAdBridgeContainer::dispose();
}

// --- Native -----------------------------------------------------------------------------------

std::shared_ptr<VVNativeAdBridgeContainer> VVNativeAdBridgeContainer::make(
    std::shared_ptr<VVNativeAd> nativeAd, int uniqueId) {
  return makeHolding(&VVNativeAdBridgeContainer::setNativeAd, std::move(nativeAd), uniqueId);
}

void VVNativeAdBridgeContainer::setNativeAd(std::shared_ptr<VVNativeAd> nativeAd) {
  holdAd<VVNativeAdBridgeContainer>(nativeAd_, std::move(nativeAd));
}

// The ad can outlive this call when C++ code holds it as well. It then still reaches the container
// through its delegate, and the cleared functions are what keep its events from the host.
void VVNativeAdBridgeContainer::dispose() {
  nativeAdDidLoadCallback_ = nullptr;
  nativeAdDidClickCallback_ = nullptr;
  nativeAdDidFailWithErrorCallback_ = nullptr;
  nativeAdWillLogImpressionCallback_ = nullptr;
  nativeAdDidFinishHandlingClickCallback_ = nullptr;
  setNativeAd(nullptr);
  VVAdBridgeContainer::dispose();
}

// --- The host's holds -------------------------------------------------------------------------

std::shared_ptr<VVAdBridgeContainer> VVAdBridgeContainerOf(const VVAdBridgeContainerRef* ref) {
  // Answers a copy, so a caller that keeps it in a local holds the container alive even if a host
  // function releases the hold meanwhile. A null hold gives an empty pointer.
  return ref ? ref->container : nullptr;
}

VVAdBridgeContainerRef* VVAdBridgeContainerRefFor(std::shared_ptr<VVAdBridgeContainer> container) {
  // Pairs with the delete in VVAdBridgeContainerRelease. An empty container is accepted, and the C
  // calls then treat the hold like a null one.
  return new VVAdBridgeContainerRef{std::move(container)};
}

// --- The C entry ------------------------------------------------------------------------------

namespace {

// Exceptions stop here: a C host cannot catch them.
template <typename Make>
VVAdBridgeContainerRef* makeBridgeRefOrNull(Make make) {
  // Covers making the ad, the container and the hold, so a failed allocation in any of them also
  // ends as a logged NULL.
  try {
    return VVAdBridgeContainerRefFor(make());
  } catch (const std::exception& e) {
    VVAdLog(2, std::string("Could not make the ad container: ") + e.what());
    return nullptr;
  }
}

std::optional<std::string> bridgePlacementId(const char* placementId) {
  // Building a std::string from a null pointer is undefined, so null has to become nullopt first.
  return placementId ? std::optional<std::string>(placementId) : std::nullopt;
}

// Sets the function of one event when the container has that event.
template <typename Container>
bool setBridgeEvent(VVAdBridgeContainer& container, void (Container::*setter)(VVAdBridgeEventCallback),
                    VVAdBridgeEventCallback callback) {
  // Gives null when the container is of another kind. Offering a native event to a banner ends
  // here with false, which reaches the host as 0.
  auto* typed = dynamic_cast<Container*>(&container);
  if (!typed) return false;
  (typed->*setter)(callback);
  // Answers whether the event exists, not whether a function is now set: removing one with null
  // also gives true.
  return true;
}

}  // namespace

extern "C" {

VVAdBridgeContainerRef* VVAdViewBridgeContainerCreate(const char* placementId, double width,
                                                      double height, int uniqueId) {
  if (!placementId) return nullptr;
  // Capturing by reference is fine because the lambda runs before this function returns.
  return makeBridgeRefOrNull([&] {
    // The host's doubles are narrowed to float; -1 for a flexible width stays exact.
    auto ad = std::make_shared<VVAdView>(bridgePlacementId(placementId),
                                         VVAdSize{{static_cast<float>(width), static_cast<float>(height)}}, nullptr);
    return VVAdViewBridgeContainer::make(std::move(ad), uniqueId);
  });
}

VVAdBridgeContainerRef* VVInterstitialAdBridgeContainerCreate(const char* placementId,
                                                              int uniqueId) {
  // Refused before anything is made, so nothing is logged.
  if (!placementId) return nullptr;
  return makeBridgeRefOrNull([&] {
    return VVInterstitialAdBridgeContainer::make(std::make_shared<VVInterstitialAd>(placementId),
                                                 uniqueId);
  });
}

VVAdBridgeContainerRef* VVNativeAdBridgeContainerCreate(const char* placementId, int uniqueId) {
  // Has no null check, unlike the other two: a missing identifier reaches the ad as nullopt.
  return makeBridgeRefOrNull([&] {
    return VVNativeAdBridgeContainer::make(
        std::make_shared<VVNativeAd>(bridgePlacementId(placementId)), uniqueId);
  });
}

int VVAdBridgeContainerSetEventCallback(VVAdBridgeContainerRef* ref, VVAdBridgeEvent event,
                                        VVAdBridgeEventCallback callback) {
  auto container = VVAdBridgeContainerOf(ref);
  if (!container) return 0;
  using Banner = VVAdViewBridgeContainer;
  using Interstitial = VVInterstitialAdBridgeContainer;
  using Native = VVNativeAdBridgeContainer;
  auto& c = *container;
  // Each case names a setter, and the setter's class decides which kind of container accepts the
  // event. A new event needs a case here, or it is answered with 0.
  switch (event) {
    case VVAdBridgeAdViewDidClick:
      return setBridgeEvent(c, &Banner::setAdViewDidClickCallback, callback);
    case VVAdBridgeAdViewDidFinishHandlingClick:
      return setBridgeEvent(c, &Banner::setAdViewDidFinishHandlingClickCallback, callback);
    case VVAdBridgeAdViewDidLoad:
      return setBridgeEvent(c, &Banner::setAdViewDidLoadCallback, callback);
    case VVAdBridgeAdViewWillLogImpression:
      return setBridgeEvent(c, &Banner::setAdViewWillLogImpressionCallback, callback);
    case VVAdBridgeInterstitialAdDidClick:
      return setBridgeEvent(c, &Interstitial::setInterstitialAdDidClickCallback, callback);
    case VVAdBridgeInterstitialAdDidClose:
      return setBridgeEvent(c, &Interstitial::setInterstitialAdDidCloseCallback, callback);
    case VVAdBridgeInterstitialAdWillClose:
      return setBridgeEvent(c, &Interstitial::setInterstitialAdWillCloseCallback, callback);
    case VVAdBridgeInterstitialAdDidLoad:
      return setBridgeEvent(c, &Interstitial::setInterstitialAdDidLoadCallback, callback);
    case VVAdBridgeInterstitialAdWillLogImpression:
      return setBridgeEvent(c, &Interstitial::setInterstitialAdWillLogImpressionCallback,
                            callback);
    case VVAdBridgeNativeAdDidLoad:
      return setBridgeEvent(c, &Native::setNativeAdDidLoadCallback, callback);
    case VVAdBridgeNativeAdWillLogImpression:
      return setBridgeEvent(c, &Native::setNativeAdWillLogImpressionCallback, callback);
    case VVAdBridgeNativeAdDidClick:
      return setBridgeEvent(c, &Native::setNativeAdDidClickCallback, callback);
    case VVAdBridgeNativeAdDidFinishHandlingClick:
      return setBridgeEvent(c, &Native::setNativeAdDidFinishHandlingClickCallback, callback);
  }
  // Reached when the integer from a C host matches no event.
  return 0;
}

void VVAdBridgeContainerSetErrorCallback(VVAdBridgeContainerRef* ref,
                                         VVAdBridgeErrorCallback callback) {
  auto container = VVAdBridgeContainerOf(ref);
  // dynamic_cast of a null pointer gives null, so an empty container falls through all three
  // branches and the call does nothing.
  if (auto* banner = dynamic_cast<VVAdViewBridgeContainer*>(container.get())) {
    banner->setAdViewDidFailWithErrorCallback(callback);
  } else if (auto* interstitial = dynamic_cast<VVInterstitialAdBridgeContainer*>(container.get())) {
    interstitial->setInterstitialAdDidFailWithErrorCallback(callback);
  } else if (auto* native = dynamic_cast<VVNativeAdBridgeContainer*>(container.get())) {
    native->setNativeAdDidFailWithErrorCallback(callback);
  }
}

void VVAdBridgeContainerLoadAd(VVAdBridgeContainerRef* ref) {
  auto container = VVAdBridgeContainerOf(ref);
  // The loading code may throw, and an exception must not pass through the C caller. It is logged,
  // and the host gets no answer about it.
  try {
    if (auto* banner = dynamic_cast<VVAdViewBridgeContainer*>(container.get())) {
      // The slot is null once the container is disposed, which makes loading a no-op then.
      if (banner->adView()) banner->adView()->loadAd();
    } else if (auto* interstitial =
                   dynamic_cast<VVInterstitialAdBridgeContainer*>(container.get())) {
      if (interstitial->interstitialAd()) interstitial->interstitialAd()->loadAd();
    } else if (auto* native = dynamic_cast<VVNativeAdBridgeContainer*>(container.get())) {
      if (native->nativeAd()) native->nativeAd()->loadAd();
    }
  } catch (const std::exception& e) {
    // A native ad loads once; a second call is refused.
    VVAdLog(2, std::string("Could not load the ad: ") + e.what());
  }
}

int VVAdBridgeContainerGetUniqueId(const VVAdBridgeContainerRef* ref) {
  auto container = VVAdBridgeContainerOf(ref);
  // -1 stands for a null hold as well as for a disposed container.
  return container ? container->uniqueId() : -1;
}

void VVAdBridgeContainerDispose(VVAdBridgeContainerRef* ref) {
  // The hold stays allocated, so the host still has to release it.
  if (auto container = VVAdBridgeContainerOf(ref)) container->dispose();
}

// Deleting the last share runs the container's destructor, which disposes it. If C++ code still
// holds the container, its functions stay registered and events keep reaching the host until it is
// disposed. delete ignores null.
void VVAdBridgeContainerRelease(VVAdBridgeContainerRef* ref) { delete ref; }

}  // extern "C"
