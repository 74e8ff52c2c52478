/*
 * Resizes an RGBA bitmap with FFmpeg's Lanczos filter. The pixels are copied into a PixelBuffer,
 * scaled into a second one and copied out into a new bitmap, so the input is left untouched.
 */
#include "platform/media/PictureScaling.h"

#include <cstring>
#include <memory>

#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelBuffer.h"

namespace platform::media {

Result<graphics::Bitmap> lanczosScaled(const graphics::Bitmap& picture, int width, int height) {
  // Empty input and sizes that a Bitmap does not allow are refused before FFmpeg is loaded.
  if (picture.empty() || !graphics::Bitmap::isAllowedSize(width, height)) {
    return mediaError(kMediaErrorInvalidSourceMedia, "Cannot scale a picture to that size");
  }
  if (const OptionalError& error = loadFFmpeg()) return *error;
  // The deleter frees the scaler on each way out, including exceptions from the buffer allocations
  // below.
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> context(
      ffmpeg().sws_getContext(picture.width(), picture.height(), AV_PIX_FMT_RGBA, width, height,
                              AV_PIX_FMT_RGBA, SWS_LANCZOS, nullptr, nullptr, nullptr),
      [](SwsContext* c) { ffmpeg().sws_freeContext(c); });
  if (!context) return mediaError(kMediaErrorUnknown, "Cannot scale the picture");
  // The scaler may read and write a little past a row's end: both sides get room to spare.
  const PixelBuffer source = [&] {
    PixelBuffer copy(picture.width(), picture.height());
    std::memcpy(copy.baseAddress(), picture.data(), picture.stride() * picture.height());
    return copy;
  }();
  PixelBuffer scaled(width, height);
  // The scaler takes arrays of planes; packed RGBA has just one, so each array has a single entry.
  const std::uint8_t* src[1] = {source.baseAddress()};
  int srcStride[1] = {source.bytesPerRow()};
  std::uint8_t* dst[1] = {scaled.baseAddress()};
  int dstStride[1] = {scaled.bytesPerRow()};
  ffmpeg().sws_scale(context.get(), src, srcStride, 0, picture.height(), dst, dstStride);
  graphics::Bitmap out = graphics::Bitmap::forOverwrite(width, height);
  std::memcpy(out.data(), scaled.baseAddress(), out.stride() * height);
  return out;
}

}  // namespace platform::media
