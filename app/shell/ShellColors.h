#pragma once

#include "platform/graphics/Color.h"

// The app's accent (tab bar tint, create button, rings) and the three system colours the
// screens name.
namespace ShellColors {

inline platform::graphics::Color accentColor() {
  return platform::graphics::Color::rgba(241.0 / 255, 0, 0.4, 1);
}
inline platform::graphics::Color ios7Blue() {
  return platform::graphics::Color::rgba(0, 122.0 / 255, 1, 1);
}
// The track of the circular progress view.
inline platform::graphics::Color ios7Gray() {
  return platform::graphics::Color::rgba(227.0 / 255, 227.0 / 255, 227.0 / 255, 1);
}
inline platform::graphics::Color ios7Pink() {
  return platform::graphics::Color::rgba(240.0 / 255, 0, 100.0 / 255, 1);
}

}  // namespace ShellColors
