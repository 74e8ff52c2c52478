#pragma once

#include "ads/core/VVAdSize.h"

struct VVAdCGRect {
  float x = 0;
  float y = 0;
  VVAdCGSize size;
  friend bool operator==(const VVAdCGRect&, const VVAdCGRect&) = default;
};

// The main screen as the ad SDK sees it. scale, nativeScale and size are cached when the class is
// first used (on the main thread) and never refreshed; orientation and the sizes in orientation
// are read afresh and, like the first use, must come from the main thread
// ("NSInternalInconsistencyException" otherwise).
class VVScreen {
 public:
  static void recomputeCachedState();
  static float scale();
  static float nativeScale();
  static VVAdCGSize size();
  // 1 portrait, 2 upside down, 3 landscape right, 4 landscape left.
  static int orientation();
  // The screen's bounds in the current orientation (swapped in landscape on systems that report
  // them in portrait).
  static VVAdCGSize sizeInOrientation();
  static VVAdCGRect boundsInOrientation();
};
