#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Types.h"

namespace platform::ui {
class CollectionView;
class ViewController;
}  // namespace platform::ui

// What the wallpaper grids hand to native-ad placement: the class that renders an ad cell and
// the size an ad cell takes for a maximum width.
struct ZVNativeAdRendererSettings {
  std::string renderingViewClass;
  std::function<platform::ui::Size(double maximumWidth)> viewSizeHandler;
};

// The grids' hooks into native-ad placement: a grid's set-up hands them its ad unit and
// settings. A grid asks the installed factory for its hooks when it loads its view (the app's
// ads install one at launch); without a factory a grid has none and its set-up does nothing.
class ZVNativeAdsHooks {
 public:
  virtual ~ZVNativeAdsHooks() = default;
  virtual void setupNativeAdsForAdUnitID(const std::string& adUnitID,
                                         const ZVNativeAdRendererSettings& settings) = 0;

  // Makes the hooks of a grid: its controller and collection view.
  using Factory = std::function<std::shared_ptr<ZVNativeAdsHooks>(
      const std::shared_ptr<platform::ui::ViewController>& grid,
      const std::shared_ptr<platform::ui::CollectionView>& collectionView)>;
  // nullptr removes the factory. Main thread.
  static void setFactory(Factory factory);
  // The hooks of a grid, or null without a factory.
  static std::shared_ptr<ZVNativeAdsHooks> hooksForGrid(
      const std::shared_ptr<platform::ui::ViewController>& grid,
      const std::shared_ptr<platform::ui::CollectionView>& collectionView);
};
