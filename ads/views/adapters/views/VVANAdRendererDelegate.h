#pragma once

#include "platform/foundation/Error.h"

// What an outside host that renders ads itself hears of its ad view.
class VVANAdRendererDelegate {
 public:
  virtual ~VVANAdRendererDelegate() = default;
  // The view could not be built.
  virtual void adDidFailWithError(const platform::Error& error) = 0;
  virtual void adDidClick() = 0;
  virtual void adDidLogImpression() = 0;
  virtual void adWillClose() = 0;
  // Optional: sent only when respondsToAdDidFinishHandlingClick() answers true.
  virtual void adDidFinishHandlingClick() {}
  virtual bool respondsToAdDidFinishHandlingClick() const { return false; }
};
