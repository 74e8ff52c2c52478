/*
 * Turns plain integers and ad data from an outside host into the SDK's own size and view types.
 * Building a view goes through validation first: a valid view gets its delegate and is marked as
 * opened, while an invalid one is dropped and reported once.
 */
#include "ads/views/adapters/views/VVANAdRenderer.h"

#include "ads/core/VVAdEnvironmentData.h"
#include "ads/core/VVAdError.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/views/adapters/views/VVAdViewInternal.h"

std::string VVANAdRenderer::getSupportedCapabilities() {
  std::string joined;
  for (int capability : VVAdSdkCapabilityUtility::supportedCapabilities()) {
    if (!joined.empty()) joined += ",";
    joined += std::to_string(capability);
  }
  return joined;
}

long VVANAdRenderer::getTemplateID(std::int32_t width, std::int32_t height) {
  return VVAdUtility::getTemplateID(
      VVAdCustomSize::customSize({static_cast<float>(width), static_cast<float>(height)}));
}

std::shared_ptr<VVAdViewInternal> VVANAdRenderer::renderAdWithdata(
    const platform::Value& data, std::int32_t width, std::int32_t height,
    std::int32_t minViewablePercentage,
    const std::shared_ptr<platform::ui::ViewController>& rootViewController,
    const std::shared_ptr<VVANAdRendererDelegate>& delegate) {
  const VVAdSize size =
      VVAdCustomSize::customSize({static_cast<float>(width), static_cast<float>(height)});
  auto view = VVAdViewInternal::make(data, minViewablePercentage, size, rootViewController);
  if (view->isAdValid()) {
    // The delegate is attached only to a valid view, before the opening is tracked.
    view->setRendererDelegate(delegate);
    view->trackInterstitialOpen();
    return view;
  }
  // Without a delegate the null result is the only sign of failure.
  if (delegate) delegate->adDidFailWithError(VVAdError::getNSError(1001));
  return nullptr;
}
