/*
 * Switches a navigation bar between an empty picture and its default look by passing one image, or
 * null, to both picture setters.
 */
#include "app/widgets/NavigationBarAppearance.h"

namespace NavigationBarAppearance {

void setBackgroundTransparent(platform::ui::NavigationBar& bar, bool transparent) {
  auto empty =
      transparent ? platform::ui::Image::withBitmap(platform::graphics::Bitmap()) : nullptr;
  bar.setBackgroundImage(empty);
  bar.setShadowImage(empty);
  bar.setTranslucent(true);
}

}  // namespace NavigationBarAppearance
