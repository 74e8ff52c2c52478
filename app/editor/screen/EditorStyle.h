#pragma once

#include "platform/graphics/Color.h"

// Geometry and colours the song screen, the trim control and the wave scroll share.
namespace editor_style {

// Blank margin at each end of the waveform's content; the blinds' width.
inline constexpr double kControlIndent = 52.0;
// Seconds of song one screen width of waveform shows.
inline constexpr double kSecondsPerScreen = 30.0;
// Seconds between two time marks.
inline constexpr double kSecondsPerMark = 10.0;

inline platform::graphics::Color waveColor() {
  return platform::graphics::Color::rgba(241.0 / 255.0, 0, 0.4, 1);
}
inline platform::graphics::Color tickColor() {
  return platform::graphics::Color::withWhite(220.0 / 255.0);
}

}  // namespace editor_style
