/*
 * Exports an asset's audio to a file on a global queue and reports the end to the waiting
 * handlers. The first export request queues run(), which pulls buffers from an AudioReader and
 * appends them to a MediaWriter until the reader is drained, a step fails or the cancel flag is
 * seen. All of these exits go through finish(), which records the result and releases the
 * handlers. The mutex guards the error, the handler list and the ended flag.
 */
#include "platform/media/AssetExportSession.h"

#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"

namespace platform::media {

// Gives null for a missing asset, another preset or an asset without audio. run() relies on the
// last check when it reads tracks[0].
std::shared_ptr<AssetExportSession> AssetExportSession::make(std::shared_ptr<const Asset> asset,
                                                             const std::string& presetName) {
  if (!asset || presetName != kExportPresetM4A) return nullptr;
  if (asset->tracksWithMediaType(MediaType::Audio).empty()) return nullptr;
  std::shared_ptr<AssetExportSession> session(new AssetExportSession());
  session->asset_ = std::move(asset);
  return session;
}

OptionalError AssetExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

namespace {

void callOn(const QueuePtr& queue, Completion<> handler) {
  if (auto call = std::move(handler).share()) queue->async(std::move(call));
}

}  // namespace

void AssetExportSession::exportAsynchronously(Completion<> handler, QueuePtr handlerQueue) {
  if (!handlerQueue) handlerQueue = DispatchQueue::global();
  {
    // The ended flag is tested and the handler stored under the lock that finish() takes to empty
    // the list, so a handler is either in the list by then or queued directly below. Only the
    // first caller moves the status from Unknown to Waiting and starts run(); later ones just join
    // the list.
    std::lock_guard lock(mutex_);
    if (!ended_) {
      handlers_.emplace_back(std::move(handler), std::move(handlerQueue));
      ExportStatus expected = ExportStatus::Unknown;
      if (status_.compare_exchange_strong(expected, ExportStatus::Waiting)) {
        DispatchQueue::global()->async([self = shared_from_this()] { self->run(); });
      }
      return;
    }
  }
  callOn(handlerQueue, std::move(handler));
}

// Only raises a flag, which run() reads at its start and before each buffer. A cancel that arrives
// after the last of these reads no longer stops the export.
void AssetExportSession::cancelExport() { cancelled_ = true; }

void AssetExportSession::finish(ExportStatus status, OptionalError error) {
  if (status == ExportStatus::Completed) progress_ = 1.0f;
  std::vector<std::pair<Completion<>, QueuePtr>> handlers;
  {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    status_ = status;
    ended_ = true;
    // The handlers are moved out under the lock and queued after it is released, when error and
    // status are already set for them to read.
    handlers.swap(handlers_);
  }
  for (auto& [handler, queue] : handlers) callOn(queue, std::move(handler));
}

void AssetExportSession::run() {
  if (cancelled_) return finish(ExportStatus::Cancelled, std::nullopt);
  status_ = ExportStatus::Exporting;
  if (outputURL_.empty()) {
    return finish(ExportStatus::Failed, mediaError(kMediaErrorExportFailed, "Output URL not set"));
  }
  if (timeRange_.start.isNumeric() && timeRange_.start >= asset_->duration()) {
    return finish(
        ExportStatus::Failed,
        mediaError(kMediaErrorExportFailed, "The time range starts after the end of the asset"));
  }
  auto tracks = asset_->tracksWithMediaType(MediaType::Audio);
  AudioReader::Options options;
  // The first audio track sets the sample rate, and its channel count is held to 1 or 2: six
  // channels become 2, an unknown count of 0 becomes 1.
  options.format = {SampleFormat::Float32, tracks[0].sampleRate,
                    std::min(2, std::max(1, tracks[0].channelCount))};
  options.timeRange = timeRange_;
  options.audioMix = audioMix_;
  auto reader = AudioReader::create(tracks, options);
  if (!reader) return finish(ExportStatus::Failed, reader.error());
  const AudioFormat format = reader.value()->format();
  const TimeRange range = reader.value()->timeRange();

  auto writer = MediaWriter::create(outputURL_, fileType_);
  if (!writer) return finish(ExportStatus::Failed, writer.error());
  MediaWriter& out = *writer.value();
  out.addAudioInput(AudioSettings{format.sampleRate, format.channels, 0});
  out.setMetadata(metadata_);
  if (!out.startWriting()) return finish(ExportStatus::Failed, out.error());
  out.startSession(range.start);

  // At least 1, so an empty range cannot divide by zero. As a double it also keeps the fraction:
  // 22050 of 88200 frames gives 0.25.
  const double total =
      static_cast<double>(std::max<std::int64_t>(1, reader.value()->totalFrames()));
  std::int64_t done = 0;
  while (true) {
    if (cancelled_) {
      out.cancelWriting();
      return finish(ExportStatus::Cancelled, std::nullopt);
    }
    auto buffer = reader.value()->nextBuffer();
    // A failed result is a read error; a successful one holding no buffer marks the end of the
    // audio.
    if (!buffer) {
      out.cancelWriting();
      return finish(ExportStatus::Failed, buffer.error());
    }
    if (!buffer.value()) break;
    if (!out.appendAudio(*buffer.value())) return finish(ExportStatus::Failed, out.error());
    done += buffer.value()->frameCount;
    progress_ = static_cast<float>(done / total);
  }
  out.endSession(range.end());
  if (!out.finishWriting()) return finish(ExportStatus::Failed, out.error());
  finish(ExportStatus::Completed, std::nullopt);
}

}  // namespace platform::media
