#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Result.h"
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
  };

  // A video is held to the budget of a picture, Limits::current().pictures as the reader is made:
  // the most pixels of one picture, as the stream declares it (checked before anything is
  // decoded) and as each decoded one has; the most bytes the reader holds for one picture at once
  // (the picture decoded, its full-size copy and the picture made from it, four bytes a pixel
  // each); and for each pass over a source video (a loop), the most pictures decoded and the most
  // pixels of all of them together. A video over any of them fails the reader with an error that
  // says which.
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
