/*
 * Picks a template number for an ad size by exact match, and works out the size an ad takes in the
 * space offered.
 */
#include "ads/core/VVScreen.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/app/DeviceFacts.h"

long VVAdUtility::getTemplateID(const VVAdSize& adSize) {
  const VVAdCGSize size = adSize.size;
  if (size == VVAdCGSize{320, 50}) return 4;
  if (size == VVAdCGSize{-1, 50}) return 5;
  if (size == VVAdCGSize{-1, 90}) return 6;
  // For a zero size the device decides: 103 on a pad, else 102 when the screen is taller than wide
  // and 101 otherwise, square included.
  if (size == VVAdCGSize{0, 0}) {
    if (platform::DeviceFacts::shared().userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad) {
      return 103;
    }
    auto screen = VVScreen::sizeInOrientation();
    return screen.height > screen.width ? 102 : 101;
  }
  if (size == VVAdCGSize{-1, 250}) return 7;
  return 200;
}

// The offered height is ignored; a flexible 300x250 ad offered 480 becomes 480x250.
VVAdCGSize VVAdUtility::sizeThatFits(VVAdCGSize fitting, bool isFlexibleAdSize,
                                     VVAdCGSize actualAdSize) {
  if (!isFlexibleAdSize) return actualAdSize;
  // Written so that a width that is not a number gives 320 too.
  return {fitting.width > 320.0f ? fitting.width : 320.0f, actualAdSize.height};
}
