#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Result.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/Asset.h"
#include "platform/media/PixelBuffer.h"

namespace platform::media {

struct VideoFrame {
  std::shared_ptr<PixelBuffer> buffer;
  Time presentationTime;  // in the asset's time (not shifted by the range start)
};

// Decodes a video track's frames as BGRA pictures in presentation order, over all segments of
// the track (a composition's loops included). A frame shown when a segment or the range begins
// is handed on at that begin. One thread at a time.
class VideoFrameReader {
 public:
  struct Options {
    TimeRange timeRange = TimeRange::all();
    // Scale each picture to fill this size, keeping its aspect ratio and cutting the overflow on
    // one axis equally on both sides; the natural size when unset.
    std::optional<PixelSize> renderSize;
    // The budget of a video's pictures, the one pictures have: the most pixels of one, as the
    // stream declares it (checked before anything is decoded) and as each decoded one has; and
    // for each pass over a source video (a loop), the most pictures decoded and the most pixels
    // of all of them together. A video over any of them fails the reader with an error that
    // says which.
    std::int64_t maxPixels = graphics::DecodeOptions::kMaxPicturePixels;
    int maxFrames = graphics::DecodeOptions::kMaxAnimationFrames;
    std::int64_t maxFramePixels = graphics::DecodeOptions::kMaxAnimationPixels;
  };

  static Result<std::unique_ptr<VideoFrameReader>> create(const AssetTrack& track, Options options);
  ~VideoFrameReader();

  // The next frame; nullopt after the last; an Error when decoding fails.
  Result<std::optional<VideoFrame>> nextFrame();
  PixelSize outputSize() const { return outputSize_; }
  // Damaged pieces of the video decoding went past (a refused packet, a picture with errors).
  int damagedCount() const;

 private:
  struct State;
  VideoFrameReader() = default;
  PixelSize outputSize_;
  std::unique_ptr<State> state_;
};

}  // namespace platform::media
