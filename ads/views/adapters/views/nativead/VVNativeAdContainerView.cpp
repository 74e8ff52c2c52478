/*
 * Only a hit on the container itself is redirected, possibly to null; subview hits and misses are
 * returned unchanged.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdContainerView.h"

platform::ui::ViewPtr VVNativeAdContainerView::hitTest(platform::ui::Point point) {
  platform::ui::ViewPtr hit = View::hitTest(point);
  return hit.get() == this ? passthroughView() : hit;
}
