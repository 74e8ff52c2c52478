#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ads/views/adapters/views/VVANAdRendererDelegate.h"
#include "platform/foundation/Value.h"

namespace platform::ui {
class ViewController;
}
class VVAdViewInternal;

// The entry for an outside host that holds ad data already: the SDK's capabilities, the server's
// template number of a size, and a ready HTML ad view. Stateless. Main thread.
class VVANAdRenderer {
 public:
  VVANAdRenderer() = delete;

  // The capability numbers joined by ",".
  static std::string getSupportedCapabilities();
  // 4 (320 x 50), 5 (-1 x 50), 6 (-1 x 90), 7 (-1 x 250), 101 to 103 (0 x 0 by device and
  // orientation), else 200.
  static long getTemplateID(std::int32_t width, std::int32_t height);
  // The ad view for the data, reporting to the delegate; null (and one adDidFailWithError with
  // 1001) when the data makes no valid ad. Throws as VVAdViewInternal::make without a root.
  static std::shared_ptr<VVAdViewInternal> renderAdWithdata(
      const platform::Value& data, std::int32_t width, std::int32_t height,
      std::int32_t minViewablePercentage,
      const std::shared_ptr<platform::ui::ViewController>& rootViewController,
      const std::shared_ptr<VVANAdRendererDelegate>& delegate);
};
