#pragma once

#include "platform/graphics/Bitmap.h"

namespace platform::graphics {

// A Gaussian blur of standard deviation `sigma` pixels, approximated by three box blurs in each
// direction (linear time whatever the radius). Edges are clamped: pixels beyond the border repeat
// the border pixel, so the edges do not darken or fade. Transparent pictures are blurred in
// premultiplied form, so colour does not bleed out of transparent pixels. sigma <= 0 answers a
// copy.
Bitmap gaussianBlur(const Bitmap& source, double sigma);

}  // namespace platform::graphics
