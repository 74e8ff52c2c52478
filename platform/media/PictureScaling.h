#pragma once

#include "platform/foundation/Result.h"
#include "platform/graphics/Bitmap.h"

namespace platform::media {

// A copy of the picture resampled to width x height with a Lanczos filter (sharp when shrinking,
// no ringing to speak of on photographs). Straight alpha is resampled like the colours. An error
// for a size that is not positive, an empty picture, or media libraries that cannot be opened.
// Safe on any thread.
Result<graphics::Bitmap> lanczosScaled(const graphics::Bitmap& picture, int width, int height);

}  // namespace platform::media
