#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Types.h"

namespace platform {

// How a placer draws native ads: the rendering view's class, made by name through
// platform::ClassRegistry (a table cell class registered with ui::TableViewCell as its base, a
// collection cell class with ui::CollectionViewCell; the class also implements
// MPNativeAdRendering), and the size of an ad view for a maximum width.
struct MPStaticNativeAdRendererSettings {
  std::string renderingViewClass;
  std::function<ui::Size(double maximumWidth)> viewSizeHandler;
};

// A renderer made ready for a placer.
struct MPNativeAdRendererConfiguration {
  MPStaticNativeAdRendererSettings settings;
};

class MPStaticNativeAdRenderer {
 public:
  static MPNativeAdRendererConfiguration rendererConfigurationWithRendererSettings(
      MPStaticNativeAdRendererSettings settings) {
    return MPNativeAdRendererConfiguration{std::move(settings)};
  }
};

}  // namespace platform
