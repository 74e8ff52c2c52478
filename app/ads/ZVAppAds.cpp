/*
 * Fills the class registry and the screens' ad hooks in one call. Each class goes in under the
 * framework's base type and its own name, with a factory that makes a new object on every request,
 * except for the native adapter. The hooks turn the direction round: the screens know only the
 * hook interfaces, and the lambdas set here supply the mediated versions. It has to run before a
 * screen asks for its ads, as without a factory the my-ringtones screen gets none.
 */
#include "app/ads/ZVAppAds.h"

#include "app/ads/VavezaziBannerCustomEvent.h"
#include "app/ads/VavezaziInterstitialCustomEvent.h"
#include "app/ads/VavezaziNativeAdAdapter.h"
#include "app/ads/VavezaziNativeCustomEvent.h"
#include "app/ads/ZVMediatedInterstitialAd.h"
#include "app/ads/ZVNativeAdCollectionViewCell.h"
#include "app/ads/ZVNativeAdsCollectionViewController.h"
#include "app/ads/ZVRingtoneNativeAdCell.h"
#include "app/ads/ZVRingtoneScreensAds.h"
#include "platform/app/ClassRegistry.h"

void ZVAppAds::install() {
  auto& registry = platform::ClassRegistry::shared();
  registry.add<platform::MPBannerCustomEvent>(VavezaziBannerCustomEvent::kClassName, [] {
    return std::make_shared<VavezaziBannerCustomEvent>();
  });
  registry.add<platform::MPInterstitialCustomEvent>(
      VavezaziInterstitialCustomEvent::kClassName,
      [] { return std::make_shared<VavezaziInterstitialCustomEvent>(); });
  registry.add<platform::MPNativeCustomEvent>(VavezaziNativeCustomEvent::kClassName, [] {
    return std::make_shared<VavezaziNativeCustomEvent>();
  });
  // The adapter is known by name, but only its native custom event makes one, for a loaded ad:
  // the registry's factory makes none.
  registry.add<platform::MPNativeAdAdapter>(VavezaziNativeAdAdapter::kClassName,
                                            [] { return nullptr; });
  // The classes ad cells are drawn with, by the names the placers' settings give.
  registry.add<platform::ui::TableViewCell>(ZVRingtoneNativeAdCell::kClassName, [] {
    return std::make_shared<ZVRingtoneNativeAdCell>();
  });
  registry.add<platform::ui::TableViewCell>(ZVNAMyRingtoneCell::kClassName,
                                            [] { return std::make_shared<ZVNAMyRingtoneCell>(); });
  registry.add<platform::ui::CollectionViewCell>(ZVNativeAdCollectionViewCell::kClassName, [] {
    return std::make_shared<ZVNativeAdCollectionViewCell>();
  });
  registry.add<platform::ui::CollectionViewCell>(ZVWallpaperNativeAdCell::kClassName, [] {
    return std::make_shared<ZVWallpaperNativeAdCell>();
  });
  // Runs for a grid and its collection view, so each grid gets a controller of its own. The
  // explicit shared_ptr to the base makes the lambda return the hook type.
  ZVNativeAdsHooks::setFactory([](const std::shared_ptr<platform::ui::ViewController>& grid,
                                  const std::shared_ptr<platform::ui::CollectionView>& view) {
    return std::shared_ptr<ZVNativeAdsHooks>(
        std::make_shared<ZVNativeAdsCollectionViewController>(grid, view));
  });
  // Unlike the grids' hooks, this is one object, shared by the ringtone screens that ask for the
  // current hooks.
  ZVRingtoneAdsHooks::setCurrent(std::make_shared<ZVRingtoneScreensAds>());
  ZVInterstitialAd::setFactory([](const std::string& adUnitID, std::function<void()> didLoad) {
    // The ad comes back with its delegate set, but nothing here calls loadAd(); that is left to
    // whoever receives it.
    return std::shared_ptr<ZVInterstitialAd>(
        ZVMediatedInterstitialAd::make(adUnitID, std::move(didLoad)));
  });
}
