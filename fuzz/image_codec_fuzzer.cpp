// PNG, JPEG and GIF files: decoding damaged or hostile bytes answers an error, never a crash or
// a picture past the size limit or a decode past its byte budget, and decoding for a box never
// answers a picture larger than its own size; a decoded picture encodes to PNG that decodes to the
// same pixels.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/graphics/ImageCodec.h"

namespace {

using platform::graphics::Bitmap;
using platform::graphics::DecodeOptions;
using platform::graphics::ImageCodec;

void checkBitmap(const Bitmap& bitmap) {
  FUZZ_CHECK(bitmap.width() > 0 && bitmap.height() > 0);
  FUZZ_CHECK(static_cast<std::int64_t>(bitmap.width()) * bitmap.height() <=
             DecodeOptions{}.maxPixels);
  FUZZ_CHECK(bitmap.byteCount() == bitmap.stride() * static_cast<std::size_t>(bitmap.height()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Data bytes(data, size);
  (void)ImageCodec::sniff(bytes);
  // Each decoder on its own, so a PNG decoder also meets JPEG and GIF bytes.
  (void)ImageCodec::decodePNG(bytes);
  (void)ImageCodec::decodeJPEG(bytes);
  if (auto animation = ImageCodec::decodeGIF(bytes); animation.ok()) {
    FUZZ_CHECK(!animation.value().frames.empty());
    for (const auto& frame : animation.value().frames) {
      checkBitmap(frame.bitmap);
      FUZZ_CHECK(frame.delay > 0);
    }
  }
  DecodeOptions boxed;
  boxed.boxWidth = 7, boxed.boxHeight = 5;
  platform::graphics::DecodeInfo info;
  auto small = ImageCodec::decode(bytes, boxed, &info);
  FUZZ_CHECK(info.bytes <= boxed.maxDecodeBytes);
  if (small.ok()) {
    checkBitmap(small.value());
    const auto source = info.sourceSize;
    FUZZ_CHECK(small.value().width() <= source.width && small.value().height() <= source.height);
  }
  auto bitmap = ImageCodec::decode(bytes);
  if (!bitmap.ok()) return 0;
  checkBitmap(bitmap.value());
  // Small pictures only: the round trip is about pixels, not speed.
  if (bitmap.value().byteCount() > (1u << 20)) return 0;
  auto png = ImageCodec::encodePNG(bitmap.value());
  FUZZ_CHECK(png.ok());
  auto again = ImageCodec::decodePNG(png.value());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value().width() == bitmap.value().width() &&
             again.value().height() == bitmap.value().height());
  FUZZ_CHECK(std::equal(bitmap.value().data(), bitmap.value().data() + bitmap.value().byteCount(),
                        again.value().data()));
  return 0;
}
