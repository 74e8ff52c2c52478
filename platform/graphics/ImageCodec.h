#pragma once

#include <cstdint>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Limits.h"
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

// How large a decoded picture may be, and the box it is drawn into. The limits are those of
// Limits::current().pictures unless set otherwise.
struct DecodeOptions {
  // A picture larger than maxPixels as its header declares it, or a decode that would hold more
  // than maxDecodeBytes at once (counted where it is allocated: the decoded picture and frames,
  // the codec's tables, rows and working copies), is refused (kGraphicsErrorTooLarge) before it
  // is allocated. Data the app does not draw (text, colour profiles, comments) is skipped, never
  // inflated.
  std::int64_t maxPixels = static_cast<std::int64_t>(Limits::current().pictures.picturePixels);
  std::int64_t maxAnimationPixels =
      static_cast<std::int64_t>(Limits::current().pictures.animationPixels);
  int maxFrames = static_cast<int>(Limits::current().pictures.animationFrames);
  std::int64_t maxDecodeBytes = static_cast<std::int64_t>(Limits::current().pictures.decodeBytes);
  // The box, in pixels, the picture is drawn into (0 x 0: none). A larger picture is scaled down
  // while it is decoded to the smallest size that still covers the box with its proportions kept,
  // so the picture at its full size is not held (except an interlaced PNG's and an animation's
  // canvas, both within maxPixels). Every frame of an animation together holds at most maxPixels
  // at the decoded size.
  int boxWidth = 0;
  int boxHeight = 0;
};

// What a decode learns besides the picture.
struct DecodeInfo {
  Size sourceSize;         // as the file declares it, before any scaling
  std::int64_t bytes = 0;  // the most the decode held at once, as counted against maxDecodeBytes
};

// Decoding and encoding of PNG, JPEG and GIF. Thread-safe (no shared state). Damaged, truncated
// or oversized input answers an Error of kGraphicsErrorDomain; nothing here aborts the process.
class ImageCodec {
 public:
  // The format by its signature bytes.
  static ImageFormat sniff(const Data& data);
  // Any supported format; for a GIF, its first frame. `info`, when given, receives the picture's
  // size as the file declares it and what the decode held (also when it fails).
  static Result<Bitmap> decode(const Data& data, const DecodeOptions& options = {},
                               DecodeInfo* info = nullptr);
  static Result<Bitmap> decodePNG(const Data& data, const DecodeOptions& options = {},
                                  DecodeInfo* info = nullptr);
  static Result<Bitmap> decodeJPEG(const Data& data, const DecodeOptions& options = {},
                                   DecodeInfo* info = nullptr);
  // Every frame composed with its disposal method. Delays below 0.02 s become 0.1 s, as browsers
  // show them. A file cut short yields the frames before the damage.
  static Result<AnimatedBitmap> decodeGIF(const Data& data, const DecodeOptions& options = {},
                                          DecodeInfo* info = nullptr);

  static Result<Data> encodePNG(const Bitmap& bitmap);
  // The canvas as drawn so far, read a row at a time: no copy of the picture is made.
  static Result<Data> encodePNG(const Context& canvas,
                                PngCompression compression = PngCompression::Small);
  // Quality 0 to 1; transparency is flattened onto black (JPEG has no alpha).
  static Result<Data> encodeJPEG(const Bitmap& bitmap, double quality = 0.9);
};

}  // namespace platform::graphics
