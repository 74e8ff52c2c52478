#pragma once

#include "platform/ui/Types.h"

namespace widget_style {

// The app's accent colour (tab bar tint, create button, rings of the ringtone and account screens).
inline platform::ui::Color accentColor() { return platform::ui::Color::rgba(241 / 255.0, 0, 0.4); }
inline platform::ui::Color darkTextColor() { return platform::ui::Color::rgba255(60, 60, 67); }

}  // namespace widget_style
