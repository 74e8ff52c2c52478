/*
 * Keeps one factory for the whole app and asks it for a grid's ad hooks.
 */
#include "app/screens/wallpapers/ZVNativeAdsHooks.h"

namespace {
ZVNativeAdsHooks::Factory& installedNativeAdsHooksFactory() {
  // Being local to the function, it is built on first use, so a factory can be set even during
  // static initialisation.
  static ZVNativeAdsHooks::Factory factory;
  return factory;
}
}  // namespace

void ZVNativeAdsHooks::setFactory(Factory factory) {
  installedNativeAdsHooksFactory() = std::move(factory);
}

std::shared_ptr<ZVNativeAdsHooks> ZVNativeAdsHooks::hooksForGrid(
    const std::shared_ptr<platform::ui::ViewController>& grid,
    const std::shared_ptr<platform::ui::CollectionView>& collectionView) {
  const auto& factory = installedNativeAdsHooksFactory();
  return factory ? factory(grid, collectionView) : nullptr;
}
