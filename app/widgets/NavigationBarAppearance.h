#pragma once

#include "platform/ui/NavigationBar.h"

// The navigation bar's looks the screens choose from their appearance callbacks.
namespace NavigationBarAppearance {

// Transparent: no background and no shadow line (both replaced by one empty picture), so the
// screen shows through. Not transparent: the bar's default background and shadow. Either way the
// bar is made translucent.
void setBackgroundTransparent(platform::ui::NavigationBar& bar, bool transparent);

}  // namespace NavigationBarAppearance
