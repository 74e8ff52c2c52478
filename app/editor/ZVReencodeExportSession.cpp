/*
 * Decodes an asset and encodes it again into a new file. The start call builds readers and writer
 * on the calling thread, then posts one pull per input to a serial queue made for that run. A pull
 * hands a small batch from reader to writer and is posted again until its input is done; the last
 * input to end finishes the writer and calls the completion. Cancelling runs on the same queue and
 * so falls between pulls. run_ tells stale blocks from current ones. Where lock_ and stateMutex_
 * are both held, lock_ is taken first.
 */
#include "app/editor/ZVReencodeExportSession.h"

#include <algorithm>

#include "platform/home/FileIO.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoFrameReader.h"

namespace media = platform::media;
using media::ExportStatus;
using media::Time;
using media::WriterStatus;
using platform::Error;
using platform::OptionalError;

namespace {

// Samples one pull hands on before letting the other input and cancellation in.
constexpr int kSamplesPerPull = 8;
// How far one input may run ahead of the other, in seconds.
constexpr double kInterleaveWindow = 0.5;

}  // namespace

std::shared_ptr<ZVReencodeExportSession> ZVReencodeExportSession::exportSessionWithAsset(
    std::shared_ptr<const media::Asset> asset) {
  // The constructor is private, which rules out std::make_shared. The session must be owned by a
  // shared_ptr, since the queued blocks rely on weak_from_this() and shared_from_this().
  return std::shared_ptr<ZVReencodeExportSession>(new ZVReencodeExportSession(std::move(asset)));
}

ZVReencodeExportSession::ZVReencodeExportSession(std::shared_ptr<const media::Asset> asset)
    : asset_(std::move(asset)) {}

// Defined here because the header only forward-declares the reader classes, and a unique_ptr needs
// the complete type to delete its object.
ZVReencodeExportSession::~ZVReencodeExportSession() = default;

ExportStatus ZVReencodeExportSession::status() const {
  switch (writerStatus_.load()) {
    case WriterStatus::Writing:
      return ExportStatus::Exporting;
    case WriterStatus::Completed:
      return ExportStatus::Completed;
    case WriterStatus::Failed:
      return ExportStatus::Failed;
    case WriterStatus::Cancelled:
      return ExportStatus::Cancelled;
    case WriterStatus::Unknown:
      break;
  }
  return ExportStatus::Unknown;
}

OptionalError ZVReencodeExportSession::error() const {
  std::lock_guard lock(stateMutex_);
  if (ownError_) return ownError_;
  if (writerError_) return writerError_;
  return readerError_;
}

VideoComposition ZVReencodeExportSession::buildDefaultVideoComposition() const {
  VideoComposition composition;
  auto tracks = asset_->tracksWithMediaType(media::MediaType::Video);
  if (!tracks.empty()) composition.renderSize = tracks.front().naturalSize;
  // Both sides must be positive to replace the natural size: settings of 1280 x 0 leave a 1920 x
  // 1080 track at 1920 x 1080.
  if (videoSettings_ && videoSettings_->width > 0 && videoSettings_->height > 0) {
    composition.renderSize = {videoSettings_->width, videoSettings_->height};
  }
  return composition;
}

// Ends a start that never reached the queue. The completion is called directly and not stored, and
// writerStatus_ stays Unknown, so the caller learns of the failure from error() and not from
// status().
void ZVReencodeExportSession::failEarly(Error error, std::function<void()> completion) {
  {
    std::lock_guard lock(stateMutex_);
    ownError_ = std::move(error);
  }
  if (completion) completion();
}

void ZVReencodeExportSession::exportAsynchronouslyWithCompletionHandler(
    std::function<void()> completion) {
  // The queue is copied out and stateMutex_ released before the sync() below, because
  // cancelOnQueue() takes that mutex itself and it is not recursive. Running the cancel on the old
  // queue also waits for a pull in progress, so the readers and the writer are not replaced while
  // it uses them.
  platform::QueuePtr previous;
  {
    std::lock_guard lock(stateMutex_);
    previous = inputQueue_;
  }
  // A run still going ends first, with its own completion.
  if (previous) previous->sync([this] { cancelOnQueue(); });
  {
    std::lock_guard lock(stateMutex_);
    ownError_.reset();
    readerError_.reset();
    writerError_.reset();
  }
  writerStatus_ = WriterStatus::Unknown;
  readerStatus_ = ReaderStatus::Unknown;
  progress_ = 0;

  if (outputURL_.empty()) {
    return failEarly(media::mediaError(media::kMediaErrorExportFailed, "Output URL not set"),
                     std::move(completion));
  }
  if (!outputFileType_) {
    return failEarly(media::mediaError(media::kMediaErrorExportFailed, "Output file type not set"),
                     std::move(completion));
  }
  const auto videoTracks = asset_->tracksWithMediaType(media::MediaType::Video);
  const auto audioTracks = asset_->tracksWithMediaType(media::MediaType::Audio);
  if (videoTracks.empty() && audioTracks.empty()) {
    return failEarly(
        media::mediaError(media::kMediaErrorNoSourceTrack,
                          asset_->loadError() ? asset_->loadError()->localizedDescription()
                                              : "The asset has no video or audio track"),
        std::move(completion));
  }

  // Readers.
  const media::TimeRange range = timeRange_;
  if (!videoTracks.empty()) {
    media::VideoFrameReader::Options options;
    options.timeRange = range;
    options.renderSize =
        (videoComposition_ ? *videoComposition_ : buildDefaultVideoComposition()).renderSize;
    // A size with a side of zero or less is dropped, which leaves the choice to the reader; the
    // size it settles on is read back from outputSize() below.
    if (options.renderSize->width <= 0 || options.renderSize->height <= 0) {
      options.renderSize.reset();
    }
    auto reader = media::VideoFrameReader::create(videoTracks.front(), options);
    if (!reader) return failEarly(reader.error(), std::move(completion));
    videoOutput_ = std::move(reader.value());
  }
  const media::AudioSettings audioSettings = audioSettings_.value_or(media::AudioSettings{});
  if (!audioTracks.empty()) {
    media::AudioReader::Options options;
    // The reader delivers the sample rate and channel count that the writer's audio input is set
    // up with further down, as both come from audioSettings.
    options.format = {media::SampleFormat::Float32, audioSettings.sampleRate,
                      audioSettings.channels};
    options.timeRange = range;
    options.audioMix = audioMix_;
    auto reader = media::AudioReader::create(audioTracks, options);
    if (!reader) {
      // Drops the video reader already made, so a failed start leaves no working parts behind.
      videoOutput_.reset();
      return failEarly(reader.error(), std::move(completion));
    }
    audioOutput_ = std::move(reader.value());
  }

  // Writer.
  auto writer = media::MediaWriter::create(outputURL_, *outputFileType_);
  if (!writer) {
    videoOutput_.reset();
    audioOutput_.reset();
    return failEarly(writer.error(), std::move(completion));
  }
  writer_ = std::move(writer.value());
  writer_->setMetadata(metadata_);
  if (videoOutput_) {
    const media::PixelSize frameSize = videoOutput_->outputSize();
    media::VideoSettings settings = videoSettings_.value_or(media::VideoSettings{});
    // Without a usable width and height the encoder takes the size of the decoded frames. The pool
    // uses that frame size in either case, so a delegate draws into a buffer as large as its
    // source frame.
    if (settings.width <= 0 || settings.height <= 0) {
      settings.width = frameSize.width;
      settings.height = frameSize.height;
    }
    writer_->addVideoInput(settings);
    renderPool_ = media::PixelBufferPool::make(frameSize);
  }
  if (audioOutput_) writer_->addAudioInput(audioSettings);

  const Time assetDuration = asset_->duration();
  const bool finiteRange = range.duration.isNumeric();
  duration_ = finiteRange ? range.duration.seconds() : assetDuration.seconds();
  // Written as a negation so that NaN is caught along with zero and negative values. A duration_
  // of 0 makes the pulls report a progress of 1 and skip the division.
  if (!(duration_ > 0)) duration_ = 0;
  const Time start = range.start.isNumeric() ? range.start : Time::zero();
  // A range may reach past the asset: 2 s to 7 s of a 6 s asset ends the session at 6 s.
  sessionEnd_ = finiteRange ? std::min(range.end(), assetDuration) : assetDuration;
  lastSamplePresentationTime_ = start;
  // Both marks begin level at the start of the range, so neither input counts as ahead before the
  // first sample.
  videoAppendedUntil_ = audioAppendedUntil_ = start.seconds();

  writer_->startWriting();
  // audioTracks.front() is valid here, since an asset with neither kind of track has already been
  // turned away.
  const std::int32_t timescale = !videoTracks.empty() ? videoTracks.front().naturalTimeScale
                                                      : audioTracks.front().naturalTimeScale;
  // The file starts where the reading starts.
  writer_->startSession(start.convertScale(timescale));
  // If the writer could not start, its status is picked up here. The first pulls then see that it
  // is not Writing and end their inputs, and the failure reaches the completion by the usual way
  // through finish().
  syncWriterStatus();
  readerStatus_ = ReaderStatus::Reading;
  // A missing input counts as done from the start. Otherwise inputDone() would never see both
  // flags set, and the other input would be held back waiting for it.
  videoDone_ = !videoOutput_;
  audioDone_ = !audioOutput_;
  finished_ = false;

  auto queue = platform::DispatchQueue::serial(kInputQueueLabel);
  {
    // Must come before the first schedulePull(), which posts nothing while inputQueue_ is null.
    // The new run number makes blocks left from an earlier run return without doing anything.
    std::lock_guard lock(stateMutex_);
    inputQueue_ = queue;
    completionHandler_ = std::move(completion);
    ++run_;
  }
  if (videoOutput_) schedulePull(Input::Video);
  if (audioOutput_) schedulePull(Input::Audio);
}

std::pair<platform::QueuePtr, std::uint64_t> ZVReencodeExportSession::currentRun() const {
  // Queue and number are read under one lock, so they belong to the same run.
  std::lock_guard lock(stateMutex_);
  return {inputQueue_, run_};
}

bool ZVReencodeExportSession::isCurrentRun(std::uint64_t run) const {
  std::lock_guard lock(stateMutex_);
  return run_ == run && inputQueue_ != nullptr;
}

void ZVReencodeExportSession::schedulePull(Input input) {
  auto [queue, run] = currentRun();
  if (!queue) return;
  // A waiting block does not keep the session alive. If the owner lets go of it, the remaining
  // pulls do nothing and the completion is not called.
  std::weak_ptr<ZVReencodeExportSession> weakSelf = weak_from_this();
  queue->async([weakSelf, input, run = run] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (!self->isCurrentRun(run)) return;  // cancelled or restarted
    if (self->encodeReadySamplesFromOutput(input)) {
      // Posted behind what is already queued, so the other input or a cancel gets its turn before
      // the next batch.
      self->schedulePull(input);
    } else {
      self->inputDone(input);
    }
  });
}

// Returns true both after a full batch and when the input has to wait, and the caller then posts
// another pull. False means this input is over, whether by its end, by an error or because the run
// has stopped.
bool ZVReencodeExportSession::encodeReadySamplesFromOutput(Input input) {
  const bool video = input == Input::Video;
  for (int handed = 0; handed < kSamplesPerPull; ++handed) {
    // Not ready while this input runs ahead of the other one.
    {
      std::lock_guard lock(lock_);
      const bool otherDone = video ? audioDone_ : videoDone_;
      const double mine = video ? videoAppendedUntil_ : audioAppendedUntil_;
      const double other = video ? audioAppendedUntil_ : videoAppendedUntil_;
      // With audio at 3.0 s, video may go on up to 3.5 s; at 3.6 s it gives up its turn until
      // audio catches up. Once the other input is done the limit no longer applies, since its mark
      // would not move again.
      if (!otherDone && mine > other + kInterleaveWindow) return true;
    }
    // The two inputs share these states, so a decoding error in one also ends the other at its
    // next sample.
    if (readerStatus_ != ReaderStatus::Reading || writerStatus_ != WriterStatus::Writing) {
      return false;
    }
    if (video) {
      auto frame = videoOutput_->nextFrame();
      // Two different ends: an error here marks the whole export as failed, while an empty value
      // below is the normal end of the track.
      if (!frame) {
        std::lock_guard lock(stateMutex_);
        readerError_ = frame.error();
        readerStatus_ = ReaderStatus::Failed;
        return false;
      }
      if (!frame.value()) return false;  // this output is read to its end
      const Time pts = frame.value()->presentationTime;
      lastSamplePresentationTime_ = pts;
      // For a 10 s asset read whole, a frame at 2.5 s gives 0.25.
      progress_ = duration_ == 0 ? 1.0f : static_cast<float>(pts.seconds() / duration_);
      bool appended;
      // Locked anew for each frame, because the session does not own the delegate. If it goes away
      // during the export, later frames are encoded as decoded.
      auto delegate = delegate_.lock();
      if (delegate && delegate->respondsToRenderFrame()) {
        auto destination = renderPool_->createPixelBuffer();
        // Only the destination is encoded on this path, so the delegate has to draw whatever part
        // of the source frame should appear.
        delegate->exportSession(*this, *frame.value()->buffer, pts, *destination);
        appended = writer_->appendPixelBuffer(*destination, pts);
      } else {
        appended = writer_->appendPixelBuffer(*frame.value()->buffer, pts);
      }
      if (!appended) {
        // Brings over the writer's state and error, from which finish() and error() tell why the
        // export ended.
        syncWriterStatus();
        return false;
      }
      std::lock_guard lock(lock_);
      videoAppendedUntil_ = pts.seconds();
    } else {
      auto buffer = audioOutput_->nextBuffer();
      if (!buffer) {
        std::lock_guard lock(stateMutex_);
        readerError_ = buffer.error();
        readerStatus_ = ReaderStatus::Failed;
        return false;
      }
      if (!buffer.value()) return false;
      const Time pts = buffer.value()->presentationTime;
      lastSamplePresentationTime_ = pts;
      progress_ = duration_ == 0 ? 1.0f : static_cast<float>(pts.seconds() / duration_);
      if (!writer_->appendAudio(*buffer.value())) {
        syncWriterStatus();
        return false;
      }
      // Keeps the division below from dividing by zero if a buffer carries no sample rate.
      const int rate = std::max(1, buffer.value()->format.sampleRate);
      std::lock_guard lock(lock_);
      // The audio mark is the end of the buffer, not its start: 1024 frames at 44100 Hz from 2.0 s
      // move it to about 2.023 s.
      audioAppendedUntil_ = pts.seconds() + static_cast<double>(buffer.value()->frameCount) / rate;
    }
  }
  return true;
}

void ZVReencodeExportSession::inputDone(Input input) {
  bool bothDone;
  {
    std::lock_guard lock(lock_);
    (input == Input::Video ? videoDone_ : audioDone_) = true;
    // Decided under the same lock that sets the flag, so only an input that finds the other one
    // done goes on to finish().
    bothDone = videoDone_ && audioDone_;
  }
  if (bothDone) finish();
}

void ZVReencodeExportSession::finish() {
  {
    std::lock_guard lock(lock_);
    // An input that ends again must not finish the writer a second time.
    if (finished_) return;
    finished_ = true;
    // A cancelled run has its completion called by cancelOnQueue(), so nothing is reported from
    // here.
    if (readerStatus_ == ReaderStatus::Cancelled || writerStatus_ == WriterStatus::Cancelled) {
      return;
    }
    if (writerStatus_ == WriterStatus::Failed) {
      // Nothing more to write.
    } else if (readerStatus_ == ReaderStatus::Failed) {
      // A source that could not be decoded to its end is a failed export, not a short file.
      writer_->cancelWriting();
      // Set by hand so that status() reads Failed although the writer was told to cancel;
      // complete() also goes by this value when it removes the file.
      writerStatus_ = WriterStatus::Failed;
    } else {
      readerStatus_ = ReaderStatus::Completed;
      // The session end has to be given before finishWriting(), which closes the file.
      writer_->endSession(sessionEnd_);
      writer_->finishWriting();
      syncWriterStatus();
      // The last sample starts before the end, so the ratio stops short, for instance at 0.996 for
      // a frame at 9.96 s of 10 s. Only a completed file is raised to 1.
      if (writerStatus_ == WriterStatus::Completed) progress_ = 1.0f;
    }
  }
  // Outside the lock: the completion may start the session again.
  complete();
}

void ZVReencodeExportSession::complete() {
  const WriterStatus status = writerStatus_;
  if (status == WriterStatus::Failed || status == WriterStatus::Cancelled) {
    (void)platform::FileIO::remove(outputURL_);
  }
  // The handler is moved out under the lock, so a second call finds none and it runs at most once.
  // It is called after the lock is released because it may call error(), which takes the same
  // mutex.
  std::function<void()> completion;
  {
    std::lock_guard lock(stateMutex_);
    completion = std::move(completionHandler_);
    completionHandler_ = nullptr;
  }
  if (completion) completion();
}

void ZVReencodeExportSession::cancelExport() {
  auto [queue, run] = currentRun();
  if (!queue) return;
  // Returns before the cancel has happened. The block holds the session strongly so that the
  // cancel and its completion still run if the caller drops it, and it does nothing if another run
  // has started by then.
  queue->async([self = shared_from_this(), run = run] {
    if (!self->isCurrentRun(run)) return;
    self->cancelOnQueue();
  });
}

void ZVReencodeExportSession::cancelOnQueue() {
  // The run number is noted before complete(), since the completion may start a new run that the
  // reset below must not touch.
  const auto [queue, run] = currentRun();
  if (!queue) return;
  {
    std::lock_guard lock(lock_);
    // A run whose writer already finished or failed keeps its outcome.
    if (!finished_) {
      finished_ = true;
      if (writer_) writer_->cancelWriting();
      writerStatus_ = WriterStatus::Cancelled;
      readerStatus_ = ReaderStatus::Cancelled;
    }
  }
  // Comes before reset(), so the completion still reads Cancelled from status(); afterwards it
  // reads Unknown. For a run that had already ended there is no handler left, and only the reset
  // remains.
  complete();
  // Unless the completion has started a new run already.
  if (isCurrentRun(run)) reset();
}

void ZVReencodeExportSession::reset() {
  std::lock_guard lock(lock_);
  videoOutput_.reset();
  audioOutput_.reset();
  writer_.reset();
  renderPool_.reset();
  writerStatus_ = WriterStatus::Unknown;
  readerStatus_ = ReaderStatus::Unknown;
  progress_ = 0;
  std::lock_guard state(stateMutex_);
  ownError_.reset();
  // The null queue is what marks the session as idle: isCurrentRun() is then false for every
  // number, and pulls still waiting drop out.
  inputQueue_.reset();
  completionHandler_ = nullptr;
}

// Takes stateMutex_ when the writer has an error, so a caller must not hold that mutex; holding
// lock_, as finish() does, fits the lock order.
void ZVReencodeExportSession::syncWriterStatus() {
  if (!writer_) return;
  writerStatus_ = writer_->status();
  if (writer_->error()) {
    std::lock_guard lock(stateMutex_);
    writerError_ = writer_->error();
  }
}
