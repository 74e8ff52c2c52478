#pragma once

#include <atomic>
#include <cstdint>

namespace platform::media {

// Where a player's decoded samples go. Called on the player's decoding thread.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Interleaved float samples, volume applied.
  virtual void write(const float* samples, std::int64_t frames, int channels, int sampleRate) = 0;
};

// Discards the samples, counting them (the default output: there is no sound device here).
class NullAudioOutput : public AudioOutput {
 public:
  void write(const float*, std::int64_t frames, int, int) override { frames_ += frames; }
  std::int64_t framesWritten() const { return frames_.load(); }

 private:
  std::atomic<std::int64_t> frames_{0};
};

}  // namespace platform::media
