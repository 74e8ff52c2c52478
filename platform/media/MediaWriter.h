#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioReader.h"
#include "platform/media/PixelBuffer.h"

namespace platform::media {

// Containers a writer makes: MPEG-4 (video) or MPEG-4 audio with the M4A brand (".m4a", ".m4r").
enum class FileType { MPEG4, M4A };

// H.264 video. Frames of another size are scaled to this one.
struct VideoSettings {
  int width = 0;
  int height = 0;
  std::int64_t averageBitRate = 0;  // 0: the encoder's quality default
  int maxKeyFrameInterval = 0;      // frames; 0: the encoder's default
  std::string profile = "high";
};

// AAC audio.
struct AudioSettings {
  int sampleRate = 44100;
  int channels = 2;
  std::int64_t bitRate = 0;  // 0: 64 kbit/s per channel
};

// The platform's writer statuses.
enum class WriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

// Encodes frames and samples handed to it into a new file. Call order: create, add inputs and
// metadata, startWriting, startSession(t0), append (any interleaving), endSession(end) to fix the
// exact length, finishWriting. Times are source times; the file's time 0 is the session start.
// The file is written under a temporary name beside path (PartialFile) and appears at path only
// once finished, so path never holds a part of a file; a failed or cancelled writer removes what
// it wrote. One thread at a time.
class MediaWriter {
 public:
  // Fails when a file already exists at path, now or when the writer finishes (nothing is
  // overwritten).
  static Result<std::unique_ptr<MediaWriter>> create(std::string path, FileType fileType);
  ~MediaWriter();

  void addVideoInput(VideoSettings settings);
  void addAudioInput(AudioSettings settings);
  // Title, artist, album and cover art, written into the file's header.
  void setMetadata(AssetMetadata metadata);

  // Opens the encoders and the file; false (with error()) when that fails.
  bool startWriting();
  void startSession(Time sourceTime);
  // A pool of buffers of the video input's size (null without a video input).
  std::shared_ptr<PixelBufferPool> pixelBufferPool();
  bool appendPixelBuffer(const PixelBuffer& buffer, Time presentationTime);
  // Samples of any rate, layout and sample format; converted to the audio input's.
  bool appendAudio(const AudioBuffer& buffer);
  // Media at or after `end` is dropped and the last frame lasts until `end`.
  void endSession(Time end);
  // Flushes the encoders and closes the file: Completed, or Failed with error().
  bool finishWriting();
  void cancelWriting();

  WriterStatus status() const { return status_; }
  const OptionalError& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  struct Impl;
  explicit MediaWriter(std::string path, FileType fileType);
  bool fail(Error error);
  std::string path_;
  std::string partialPath_;
  WriterStatus status_ = WriterStatus::Unknown;
  OptionalError error_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
