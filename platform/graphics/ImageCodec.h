#pragma once

#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/PngEncoder.h"

namespace platform::graphics {

class Context;

enum class ImageFormat { Unknown, PNG, JPEG, GIF };

// One picture of an animation and how long it stays on screen.
struct AnimationFrame {
  Bitmap bitmap;
  double delay = 0;  // seconds
};

// All frames of an animated picture, already composed onto the full canvas.
struct AnimatedBitmap {
  std::vector<AnimationFrame> frames;
  int loopCount = 0;  // 0: forever
  double duration() const;
};

// Decoding and encoding of PNG, JPEG and GIF. Thread-safe (no shared state). Damaged, truncated
// or oversized input answers an Error of kGraphicsErrorDomain; nothing here aborts the process.
class ImageCodec {
 public:
  // The format by its signature bytes.
  static ImageFormat sniff(const Data& data);
  // Any supported format; for a GIF, its first frame.
  static Result<Bitmap> decode(const Data& data);
  static Result<Bitmap> decodePNG(const Data& data);
  static Result<Bitmap> decodeJPEG(const Data& data);
  // Every frame composed with its disposal method. Delays below 0.02 s become 0.1 s, as browsers
  // show them.
  static Result<AnimatedBitmap> decodeGIF(const Data& data);

  static Result<Data> encodePNG(const Bitmap& bitmap);
  // The canvas as drawn so far, read a row at a time: no copy of the picture is made.
  static Result<Data> encodePNG(const Context& canvas,
                                PngCompression compression = PngCompression::Small);
  // Quality 0 to 1; transparency is flattened onto black (JPEG has no alpha).
  static Result<Data> encodeJPEG(const Bitmap& bitmap, double quality = 0.9);
};

}  // namespace platform::graphics
