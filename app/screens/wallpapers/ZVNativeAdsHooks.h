#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Types.h"

// What the wallpaper grids hand to native-ad placement: the class that renders an ad cell and
// the size an ad cell takes for a maximum width.
struct ZVNativeAdRendererSettings {
  std::string renderingViewClass;
  std::function<platform::ui::Size(double maximumWidth)> viewSizeHandler;
};

// The grids' hooks into native-ad placement. No ad SDK is linked yet, so nothing installs hooks
// and the grids show no ads; the grids' set-up builds the settings and stops there.
class ZVNativeAdsHooks {
 public:
  virtual ~ZVNativeAdsHooks() = default;
  virtual void setupNativeAdsForAdUnitID(const std::string& adUnitID,
                                         const ZVNativeAdRendererSettings& settings) = 0;
};
