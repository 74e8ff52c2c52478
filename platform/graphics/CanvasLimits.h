#pragma once

namespace platform::graphics {

// The most pixels a drawing canvas has a side.
inline constexpr int kMaximumCanvasPixels = 32767;

}  // namespace platform::graphics
