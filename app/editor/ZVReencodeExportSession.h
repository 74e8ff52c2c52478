#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/AudioMix.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/PixelBuffer.h"

namespace platform::media {
class AudioReader;
class VideoFrameReader;
}  // namespace platform::media

class ZVReencodeExportSession;

// The per-frame drawing hook: draws the decoded source frame (or anything else) into the
// destination, which is what gets encoded. Called on the session's input queue.
class ZVReencodeExportSessionDelegate {
 public:
  virtual ~ZVReencodeExportSessionDelegate() = default;
  // Whether exportSession is implemented; without it frames are encoded as they come.
  virtual bool respondsToRenderFrame() const { return false; }
  virtual void exportSession(ZVReencodeExportSession& session,
                             const platform::media::PixelBuffer& renderFrame,
                             platform::media::Time withPresentationTime,
                             platform::media::PixelBuffer& toBuffer) {}
};

// How the video frames are composed before encoding: each source frame scaled to fill
// renderSize, keeping its aspect ratio, the overflow cut equally on both sides.
struct VideoComposition {
  platform::media::PixelSize renderSize;
};

// Re-encodes an asset (a file or a composition) into a new file with free video and audio
// settings. Reading and writing follow a pull model: each writer input pulls decoded samples
// from its reader output in batches on the serial queue "VideoEncoderInputQueue", the inputs
// taking turns by presentation time; when both are done the writer is finished (exactly once)
// and the completion runs. A failed or cancelled export removes its file.
//
// Configure the session before the start, on one thread; keep it until the completion has run.
class ZVReencodeExportSession : public std::enable_shared_from_this<ZVReencodeExportSession> {
 public:
  static constexpr const char* kInputQueueLabel = "VideoEncoderInputQueue";

  static std::shared_ptr<ZVReencodeExportSession> exportSessionWithAsset(
      std::shared_ptr<const platform::media::Asset> asset);
  ~ZVReencodeExportSession();

  void setDelegate(std::weak_ptr<ZVReencodeExportSessionDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<const platform::media::Asset>& asset() const { return asset_; }
  // When unset, buildDefaultVideoComposition() is used.
  void setVideoComposition(std::optional<VideoComposition> composition) {
    videoComposition_ = composition;
  }
  const std::optional<VideoComposition>& videoComposition() const { return videoComposition_; }
  void setAudioMix(std::shared_ptr<const platform::media::AudioMix> mix) {
    audioMix_ = std::move(mix);
  }
  void setOutputFileType(std::optional<platform::media::FileType> type) { outputFileType_ = type; }
  const std::optional<platform::media::FileType>& outputFileType() const { return outputFileType_; }
  void setOutputURL(std::string path) { outputURL_ = std::move(path); }
  const std::string& outputURL() const { return outputURL_; }
  // Unset: H.264 at the frame size, AAC stereo 44.1 kHz.
  void setVideoSettings(std::optional<platform::media::VideoSettings> settings) {
    videoSettings_ = std::move(settings);
  }
  const std::optional<platform::media::VideoSettings>& videoSettings() const {
    return videoSettings_;
  }
  void setAudioSettings(std::optional<platform::media::AudioSettings> settings) {
    audioSettings_ = settings;
  }
  const std::optional<platform::media::AudioSettings>& audioSettings() const {
    return audioSettings_;
  }
  // The part of the asset to read; all of it by default. The file starts at the range's start.
  void setTimeRange(platform::media::TimeRange range) { timeRange_ = range; }
  const platform::media::TimeRange& timeRange() const { return timeRange_; }
  // Kept for callers; the writer always puts its index at the front of the file.
  void setShouldOptimizeForNetworkUse(bool optimize) { optimizeForNetwork_ = optimize; }
  bool shouldOptimizeForNetworkUse() const { return optimizeForNetwork_; }
  void setMetadata(platform::media::AssetMetadata metadata) { metadata_ = std::move(metadata); }

  // Starts the work (a run still going is cancelled first and its completion called). The
  // completion runs once when the work has ended: at once on the calling thread when no output
  // URL or file type is set or the file cannot be made, else on the input queue. Read status(),
  // error() and outputURL() then.
  void exportAsynchronouslyWithCompletionHandler(std::function<void()> completion);
  // Stops a running export: the partial file is removed, the completion called, and the
  // session made idle again (status() then reads Unknown). Any thread.
  void cancelExport();

  // From the writer: Writing -> Exporting, Completed, Failed, Cancelled; Unknown without one.
  platform::media::ExportStatus status() const;
  // The session's own error, else the writer's, else the reader's.
  platform::OptionalError error() const;
  // Seconds of the last sample handed on over the seconds read (1 when that is 0).
  float progress() const { return progress_.load(); }

  // The composition used when none is set: frames filled into the video settings' width and
  // height, else kept at the first video track's natural size.
  VideoComposition buildDefaultVideoComposition() const;

 private:
  enum class Input { Video, Audio };
  enum class ReaderStatus { Unknown, Reading, Completed, Failed, Cancelled };

  explicit ZVReencodeExportSession(std::shared_ptr<const platform::media::Asset> asset);
  void failEarly(platform::Error error, std::function<void()> completion);
  // The input queue and number of the run going on (a null queue when none).
  std::pair<platform::QueuePtr, std::uint64_t> currentRun() const;
  bool isCurrentRun(std::uint64_t run) const;
  void schedulePull(Input input);
  // Hands on samples while the input is ready; false once the input is done.
  bool encodeReadySamplesFromOutput(Input input);
  void inputDone(Input input);
  void finish();
  void complete();
  void reset();
  void cancelOnQueue();
  // Copies the writer's status and error where other threads may read them.
  void syncWriterStatus();

  std::shared_ptr<const platform::media::Asset> asset_;
  std::weak_ptr<ZVReencodeExportSessionDelegate> delegate_;
  std::optional<VideoComposition> videoComposition_;
  std::shared_ptr<const platform::media::AudioMix> audioMix_;
  std::optional<platform::media::FileType> outputFileType_;
  std::string outputURL_;
  std::optional<platform::media::VideoSettings> videoSettings_;
  std::optional<platform::media::AudioSettings> audioSettings_;
  platform::media::TimeRange timeRange_ = platform::media::TimeRange::all();
  bool optimizeForNetwork_ = false;
  platform::media::AssetMetadata metadata_;

  // The working parts of one run; used on the input queue only, once it runs.
  std::unique_ptr<platform::media::VideoFrameReader> videoOutput_;
  std::unique_ptr<platform::media::AudioReader> audioOutput_;
  std::unique_ptr<platform::media::MediaWriter> writer_;
  std::shared_ptr<platform::media::PixelBufferPool> renderPool_;
  platform::media::Time sessionEnd_;
  platform::media::Time lastSamplePresentationTime_;
  double videoAppendedUntil_ = 0;  // seconds
  double audioAppendedUntil_ = 0;
  double duration_ = 0;

  std::recursive_mutex lock_;  // the done flags and finishing
  bool videoDone_ = false;
  bool audioDone_ = false;
  bool finished_ = false;

  mutable std::mutex stateMutex_;  // the fields below
  platform::QueuePtr inputQueue_;
  std::function<void()> completionHandler_;
  platform::OptionalError ownError_;
  platform::OptionalError readerError_;
  platform::OptionalError writerError_;
  std::uint64_t run_ = 0;

  std::atomic<platform::media::WriterStatus> writerStatus_{platform::media::WriterStatus::Unknown};
  std::atomic<ReaderStatus> readerStatus_{ReaderStatus::Unknown};
  std::atomic<float> progress_{0};
};
