#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"

namespace platform::media {

enum class SampleFormat { Int16, Float32 };

// Interleaved linear PCM. A rate or channel count of 0 asks for the first track's own.
struct AudioFormat {
  SampleFormat sampleFormat = SampleFormat::Int16;
  int sampleRate = 0;
  int channels = 0;
  int bytesPerFrame() const { return channels * (sampleFormat == SampleFormat::Int16 ? 2 : 4); }
};

// One buffer of decoded audio; presentationTime is in the asset's time (not shifted by the
// reader's range start).
struct AudioBuffer {
  AudioFormat format;
  std::int64_t frameCount = 0;
  Time presentationTime;
  std::vector<std::uint8_t> bytes;

  const std::int16_t* int16Samples() const {
    return reinterpret_cast<const std::int16_t*>(bytes.data());
  }
  const float* floatSamples() const { return reinterpret_cast<const float*>(bytes.data()); }
};

class TrackPCMStream;

// Streams the audio of one or more tracks (mixed by summing) as interleaved PCM in buffers of
// bounded size: memory does not grow with the length of the song. Gaps between composition
// segments read as silence. One thread at a time.
class AudioReader {
 public:
  struct Options {
    AudioFormat format;
    TimeRange timeRange = TimeRange::all();  // clipped to the tracks
    std::shared_ptr<const AudioMix> audioMix;
    int framesPerBuffer = 4096;
    // The source's first channel alone, as mono (format.channels is then 1), where channels are
    // otherwise averaged into mono: for a measure of one channel, at half the conversion.
    bool firstChannelOnly = false;
  };

  // Fails when no track is given, a track is not audio or a track's source cannot be opened.
  static Result<std::unique_ptr<AudioReader>> create(const std::vector<AssetTrack>& tracks,
                                                     Options options);
  ~AudioReader();

  // The next buffer; nullopt once the range has been read; an Error when decoding fails (the
  // reader is then done).
  Result<std::optional<AudioBuffer>> nextBuffer();

  const AudioFormat& format() const { return options_.format; }
  const TimeRange& timeRange() const { return options_.timeRange; }
  // Frames the range holds at the output rate.
  std::int64_t totalFrames() const { return totalFrames_; }

 private:
  AudioReader() = default;
  Options options_;
  std::vector<std::int32_t> trackIDs_;
  std::vector<std::unique_ptr<TrackPCMStream>> streams_;
  std::int64_t position_ = 0;
  std::int64_t totalFrames_ = 0;
  bool failed_ = false;
  std::vector<float> mixed_;    // the buffer being made, reused from buffer to buffer
  std::vector<float> scratch_;  // one track's samples before they are mixed in
};

}  // namespace platform::media
