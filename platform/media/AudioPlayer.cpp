/*
 * Plays a sound against a clock on the run loop it was created on, while a Decoder on a serial
 * queue feeds the samples to an output. play() starts the clock, a one-shot timer for the end and
 * a repeating one that calls pump(), which tells the decoder how many seconds it should have
 * delivered by now. Seeks and output changes go through the same queue, so they take effect in the
 * order they were asked for. Once make() has returned, the player reaches the decoder's state only
 * through that queue, apart from the atomic volume they share.
 */
#include "platform/media/AudioPlayer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"

namespace platform::media {

namespace {

constexpr double kPumpInterval = 0.25;
// Twice the pump interval, so a late tick still finds samples delivered. It has to stay above the
// interval, or the output would run dry between pumps.
constexpr double kDecodeAhead = 0.5;

// Players share one serial queue, so their decoding steps run one after another.
QueuePtr decodingQueue() {
  static QueuePtr queue = DispatchQueue::serial("AudioPlayerDecoding");
  return queue;
}

}  // namespace

// The decoding half, used only on the decoding queue: reads the sound from a position on,
// starting over at the end, and hands the samples to the output.
struct AudioPlayer::Decoder {
  std::vector<AssetTrack> tracks;
  // Shared with the player and atomic, so a change reaches the next buffer without a trip through
  // the queue.
  std::shared_ptr<std::atomic<float>> volume;
  std::shared_ptr<AudioOutput> output;
  std::unique_ptr<AudioReader> reader;
  double decoded = 0;  // seconds handed to the output since the last seek

  // Resets the count, which open() leaves alone: a restart for the next loop must keep counting,
  // because the target in pump() grows across loops.
  OptionalError seek(double position) {
    decoded = 0;
    return open(position);
  }

  // The range is open-ended, from the position to the end of the sound. The old reader is replaced
  // only when the new one could be made.
  OptionalError open(double position) {
    AudioReader::Options options;
    options.format.sampleFormat = SampleFormat::Float32;
    options.timeRange =
        TimeRange{Time::makeWithSeconds(position, 1'000'000), Time::positiveInfinity()};
    auto made = AudioReader::create(tracks, options);
    if (!made) return made.error();
    reader = std::move(made.value());
    return std::nullopt;
  }

  // Hands on whole buffers until the count reaches the target, so it may overshoot a little and
  // the next call does less. With buffers of 1024 frames at 44100 Hz, a target of 0.5 s takes 22
  // of them, about 0.511 s.
  OptionalError decodeTo(double target) {
    bool restarted = false;
    while (decoded < target) {
      // The reader is gone after a decode error, until a seek opens a new one. Pumps already
      // queued then end quietly and do not report the error again.
      if (!reader) return std::nullopt;
      auto buffer = reader->nextBuffer();
      if (!buffer) return buffer.error();
      if (!buffer.value()) {
        // Two ends without a buffer in between would otherwise loop forever.
        if (restarted) return std::nullopt;  // nothing to play at all
        restarted = true;
        if (auto error = open(0)) return error;  // the next loop
        continue;
      }
      restarted = false;
      AudioBuffer& b = *buffer.value();
      // The cast relies on open() having asked for Float32.
      auto* samples = reinterpret_cast<float*>(b.bytes.data());
      const float gain = volume->load();
      // Samples are interleaved: 1024 frames of stereo are 2048 floats.
      const auto count = static_cast<size_t>(b.frameCount * b.format.channels);
      if (gain != 1.0f)
        std::transform(samples, samples + count, samples, [gain](float s) { return s * gain; });
      output->write(samples, b.frameCount, b.format.channels, b.format.sampleRate);
      decoded += static_cast<double>(b.frameCount) / b.format.sampleRate;
    }
    return std::nullopt;
  }
};

Result<std::shared_ptr<AudioPlayer>> AudioPlayer::withContentsOfURL(const std::string& path) {
  auto made = make(Asset::assetWithURL(path));
  if (made) made.value()->url_ = path;
  return made;
}

Result<std::shared_ptr<AudioPlayer>> AudioPlayer::withData(Data data) {
  return make(Asset::assetWithData(std::move(data)));
}

Result<std::shared_ptr<AudioPlayer>> AudioPlayer::make(std::shared_ptr<Asset> asset) {
  if (asset->loadError()) return *asset->loadError();
  auto tracks = asset->tracksWithMediaType(MediaType::Audio);
  if (tracks.empty())
    return mediaError(kMediaErrorFileFormatNotRecognized, "The file holds no sound");
  std::shared_ptr<AudioPlayer> player(new AudioPlayer());
  player->decoder_ = std::make_shared<Decoder>();
  Decoder& decoder = *player->decoder_;
  decoder.tracks = tracks;
  decoder.volume = player->volume_;
  decoder.output = player->output_;
  // Called directly, without the queue, as nothing else knows this decoder yet.
  if (auto error = decoder.seek(0)) return *error;
  // The first buffer proves that the sound decodes; it is not played.
  if (auto first = decoder.reader->nextBuffer(); !first) return first.error();
  // Goes back to the start, since the trial buffer was taken from the reader.
  if (auto error = decoder.seek(0)) return *error;
  player->asset_ = std::move(asset);
  // The order of the arguments matters: with 0.0 first, a NaN duration becomes 0 as a negative one
  // does.
  player->duration_ = std::max(0.0, player->asset_->duration().seconds());
  // Timers and delegate calls run on this loop, so a player belongs to the thread that makes it.
  player->loop_ = &RunLoop::current();
  player->decodeQueue_ = decodingQueue();
  return player;
}

// Work still queued holds its own reference to the decoder and can finish without the player.
AudioPlayer::~AudioPlayer() { cancelTimers(); }

void AudioPlayer::setOutput(std::shared_ptr<AudioOutput> output) {
  if (!output) output = std::make_shared<NullAudioOutput>();
  output_ = output;
  decodeQueue_->async([decoder = decoder_, output] { decoder->output = output; });
}

void AudioPlayer::setVolume(float volume) { volume_->store(std::clamp(volume, 0.0f, 1.0f)); }

double AudioPlayer::rawPosition() const { return clock_.position(); }

// The clock can run past the end before the end timer fires. At 10.2 s of a 10 s sound this gives
// 0.2 if loops are left, otherwise 10.
double AudioPlayer::currentTime() const {
  double position = rawPosition();
  if (position < duration_ || duration_ <= 0) return std::max(0.0, position);
  bool loopsLeft = numberOfLoops_ < 0 || loopsPlayed_ < numberOfLoops_;
  return loopsLeft ? std::fmod(position, duration_) : duration_;
}

// Ignores NaN and limits the rest to the sound. The seek position and laps are reset together with
// the decoder's count, so both sides measure from the same point. Loops already played stay
// counted.
void AudioPlayer::setCurrentTime(double seconds) {
  if (!(seconds == seconds)) return;
  const double position = std::clamp(seconds, 0.0, duration_);
  clock_.setPosition(position);
  seekPosition_ = position;
  lapsSinceSeek_ = 0;
  decodeQueue_->async([decoder = decoder_, position] { decoder->seek(position); });
  // The old end timer no longer fits the position, and the output should not wait for the next
  // tick.
  if (isPlaying()) {
    scheduleEnd();
    pump();
  }
}

// make() has already opened the decoder, so nothing is left to prepare.
bool AudioPlayer::prepareToPlay() { return true; }

bool AudioPlayer::play() {
  if (isPlaying()) return true;
  // At the end, playing starts over from the beginning.
  if (clock_.position() >= duration_) setCurrentTime(0);
  clock_.start();
  scheduleEnd();
  // The timers hold the player weakly, so a playing sound does not keep it alive.
  std::weak_ptr<AudioPlayer> weak = weak_from_this();
  pumpTimer_ = loop_->scheduleTimer(kPumpInterval, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->pump();
  });
  pump();
  return true;
}

void AudioPlayer::pause() {
  if (!isPlaying()) return;
  // currentTime() folds or limits the position, so a pause just past the end does not leave the
  // clock beyond the duration.
  double position = currentTime();
  clock_.stop();
  clock_.setPosition(position);
  cancelTimers();
}

void AudioPlayer::stop() { pause(); }

void AudioPlayer::cancelTimers() {
  if (endTimer_) endTimer_->invalidate();
  if (pumpTimer_) pumpTimer_->invalidate();
  endTimer_.reset();
  pumpTimer_.reset();
}

// Replaces the earlier end timer. At 7.5 s of 10 s it is set to 2.5 s; past the end it is set to
// 0.
void AudioPlayer::scheduleEnd() {
  if (endTimer_) endTimer_->invalidate();
  std::weak_ptr<AudioPlayer> weak = weak_from_this();
  double remaining = std::max(0.0, duration_ - rawPosition());
  endTimer_ = loop_->scheduleTimer(remaining, false, [weak](Timer&) {
    if (auto self = weak.lock()) self->endReached();
  });
}

void AudioPlayer::endReached() {
  if (!isPlaying()) return;
  double position = rawPosition();
  if (position < duration_ - 1e-9) return scheduleEnd();  // fired early
  // A negative number loops without end and is not counted. With 2, the sound plays three times.
  if (numberOfLoops_ < 0 || loopsPlayed_ < numberOfLoops_) {
    if (numberOfLoops_ >= 0) ++loopsPlayed_;
    ++lapsSinceSeek_;
    // Keeps the overshoot, so late timers do not add up: 10.02 s of 10 s goes on at 0.02. The
    // decoder needs no seek, as it starts over by itself.
    clock_.setPosition(duration_ > 0 ? std::fmod(position, duration_) : 0);
    return scheduleEnd();
  }
  clock_.stop();
  cancelTimers();
  clock_.setPosition(0);
  seekPosition_ = 0;
  loopsPlayed_ = lapsSinceSeek_ = 0;
  decodeQueue_->async([decoder = decoder_] { decoder->seek(0); });
  // Comes last, after the player is stopped and rewound, so the delegate may call play() again
  // from here.
  if (auto delegate = delegate_.lock()) delegate->audioPlayerDidFinishPlaying(*this, true);
}

// For a 10 s sound that was sought to 4 s, has wrapped once and is now at 1 s, the target is 10 +
// 1 - 4 + 0.5 = 7.5 s.
void AudioPlayer::pump() {
  if (!isPlaying()) return;
  // The decoder counts the seconds it handed on since its last seek; the player asks for the
  // time played since then, a little ahead.
  double target = lapsSinceSeek_ * duration_ + currentTime() - seekPosition_ + kDecodeAhead;
  std::weak_ptr<AudioPlayer> weak = weak_from_this();
  RunLoop* loop = loop_;
  decodeQueue_->async([decoder = decoder_, target, weak, loop] {
    OptionalError error = decoder->decodeTo(target);
    if (!error) return;
    decoder->reader.reset();
    // Player state is used on its own loop, so the error is carried back there; if the player is
    // gone, it is dropped.
    loop->perform([weak, error = *error] {
      if (auto self = weak.lock()) self->decodeFailed(error);
    });
  });
}

// An error that arrives after a pause is not reported. The player is paused first, so the delegate
// finds it stopped.
void AudioPlayer::decodeFailed(const Error& error) {
  if (!isPlaying()) return;
  pause();
  if (auto delegate = delegate_.lock()) delegate->audioPlayerDecodeErrorDidOccur(*this, error);
}

}  // namespace platform::media
