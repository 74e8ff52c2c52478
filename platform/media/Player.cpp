/*
 * Plays an item by the clock instead of an output device. Timers on the player's run loop fire the
 * end, the observers and a regular pump; the pump queues work for a decoder on a serial queue,
 * which reads a little ahead and sends damage and errors back through the run loop. Items reach
 * their final status in finishLoading, whose observers let the player hand the asset to its
 * decoder. Callbacks hold the player weakly, so pending work does not keep it alive.
 */
#include "platform/media/Player.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioReader.h"
#include "platform/media/VideoFrameReader.h"

namespace platform::media {

namespace {

// A pump looks ahead by twice the pump interval: at position 1.0 it decodes to 1.5, and the next
// one, due at 1.25, goes on to 1.75 before the clock has used up the first stretch.
constexpr double kPlayerPumpInterval = 0.25;
constexpr double kPlayerDecodeAhead = 0.5;
constexpr std::int32_t kTimescale = 600;

// Shared by the players of the process. Being serial, it finishes a queued seek before the pumps
// queued after it.
QueuePtr playerDecodingQueue() {
  static QueuePtr queue = DispatchQueue::serial("PlayerDecoding");
  return queue;
}

}  // namespace

// The decoding half, used only on the decoding queue: decodes the first video and audio tracks
// from a position on and drops the results.
struct Player::Decoder {
  std::shared_ptr<const Asset> asset;
  std::shared_ptr<const AudioMix> mix;
  std::unique_ptr<VideoFrameReader> video;
  std::unique_ptr<AudioReader> audio;
  double videoUntil = 0;
  double audioUntil = 0;
  // Once set, later pumps do nothing with this decoder; replaceCurrentItem starts afresh with a
  // new one.
  bool failed = false;
  int damaged = 0;      // damaged pieces the video reader went past
  int damagedSeen = 0;  // of those, already reported

  // Builds new readers that start at the position and have no end, so they run until the media
  // does. A kind of track the asset lacks leaves its reader null, which decodeTo skips.
  OptionalError seek(double position) {
    video.reset();
    audio.reset();
    damaged = damagedSeen = 0;
    videoUntil = audioUntil = position;
    const TimeRange range{Time::makeWithSeconds(position, 1'000'000), Time::positiveInfinity()};
    auto videoTracks = asset->tracksWithMediaType(MediaType::Video);
    if (!videoTracks.empty()) {
      VideoFrameReader::Options options;
      options.timeRange = range;
      auto made = VideoFrameReader::create(videoTracks[0], options);
      if (!made) return made.error();
      video = std::move(made.value());
    }
    auto audioTracks = asset->tracksWithMediaType(MediaType::Audio);
    if (!audioTracks.empty()) {
      AudioReader::Options options;
      options.format.sampleFormat = SampleFormat::Float32;
      options.timeRange = range;
      options.audioMix = mix;
      auto made = AudioReader::create(audioTracks, options);
      if (!made) return made.error();
      audio = std::move(made.value());
    }
    return std::nullopt;
  }

  // Whether decoding went past damaged video since the last call.
  bool skippedDamage() {
    // Compares running totals, so a rise from 0 to 3 within one pump is reported once, not three
    // times.
    const bool more = damaged > damagedSeen;
    damagedSeen = damaged;
    return more;
  }

  // Brings each track up to the target on its own. A track that has run out drops its reader, so
  // later calls pass over it and reaching the end is not an error.
  OptionalError decodeTo(double target) {
    while (video && videoUntil < target) {
      auto frame = video->nextFrame();
      // Read before the error check, so damage met just before a failure is still counted.
      damaged = video->damagedCount();
      if (!frame) return frame.error();
      if (!frame.value()) {
        video.reset();
        break;
      }
      videoUntil = frame.value()->presentationTime.seconds();
    }
    while (audio && audioUntil < target) {
      auto buffer = audio->nextBuffer();
      if (!buffer) return buffer.error();
      if (!buffer.value()) {
        audio.reset();
        break;
      }
      const AudioBuffer& b = *buffer.value();
      // Audio is measured to the end of the buffer, video to the start of the frame: 1024 frames
      // at 48000 Hz starting at 1.0 s reach about 1.021 s.
      audioUntil =
          b.presentationTime.seconds() + static_cast<double>(b.frameCount) / b.format.sampleRate;
    }
    return std::nullopt;
  }
};

std::shared_ptr<PlayerItem> PlayerItem::playerItemWithAsset(std::shared_ptr<const Asset> asset) {
  std::shared_ptr<PlayerItem> item(new PlayerItem());
  // Copied out before the next line moves the asset away.
  OptionalError error = asset->loadError();
  item->finishLoading(std::move(asset), std::move(error));
  return item;
}

// The loader is called at once on the calling thread, the file is probed on a global queue, and
// the outcome returns through the caller's run loop. Even a loader that answers immediately
// therefore leaves the status Unknown on return, which gives the caller time to add observers.
std::shared_ptr<PlayerItem> PlayerItem::playerItemWithURL(const URL& url, URLLoader loader) {
  std::shared_ptr<PlayerItem> item(new PlayerItem());
  if (!loader) {
    loader = [](const URL& url, std::function<void(Result<std::string>)> done) {
      if (url.isFileURL()) return done(url.path());
      done(Error::withDescription(kURLErrorDomain, -1002, "unsupported URL"));
    };
  }
  std::weak_ptr<PlayerItem> weak = item;
  RunLoop* loop = &RunLoop::current();
  auto finish = [weak, loop](std::shared_ptr<const Asset> asset, OptionalError error) {
    loop->perform([weak, asset = std::move(asset), error = std::move(error)] {
      // If the item was released while loading, the result is dropped.
      if (auto self = weak.lock()) self->finishLoading(asset, error);
    });
  };
  loader(url, [finish](Result<std::string> path) {
    if (!path) return finish(nullptr, path.error());
    DispatchQueue::global()->async([finish, path = path.value()] {
      std::shared_ptr<const Asset> asset = Asset::assetWithURL(path);
      finish(asset, asset->loadError());
    });
  });
  return item;
}

void PlayerItem::finishLoading(std::shared_ptr<const Asset> asset, OptionalError error) {
  asset_ = std::move(asset);
  error_ = std::move(error);
  // A missing asset counts as failed even when no error came with it.
  status_ = error_ || !asset_ ? PlayerItemStatus::Failed : PlayerItemStatus::ReadyToPlay;
  std::vector<std::function<void()>> observers;
  // Calls go to copies, so an observer may add or remove observers without upsetting the loop.
  for (auto& [token, observer] : statusObservers_) observers.push_back(observer);
  // Keeps the item alive should an observer release the last other reference to it.
  auto keep = weak_from_this().lock();
  for (auto& observer : observers) observer();
}

int PlayerItem::addStatusObserver(std::function<void()> observer) {
  int token = nextStatusToken_++;
  statusObservers_[token] = std::move(observer);
  return token;
}

void PlayerItem::removeStatusObserver(int token) { statusObservers_.erase(token); }

std::shared_ptr<Player> Player::playerWithPlayerItem(std::shared_ptr<PlayerItem> item) {
  std::shared_ptr<Player> player(new Player());
  player->loop_ = &RunLoop::current();
  player->decodeQueue_ = playerDecodingQueue();
  player->replaceCurrentItem(std::move(item));
  return player;
}

Player::~Player() {
  if (item_) item_->removeStatusObserver(itemStatusToken_);
  stopTimers();
  for (auto& [token, observer] : observers_) {
    if (observer.timer) observer.timer->invalidate();
  }
}

void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  clock_.stop();
  stopTimers();
  clock_.setPosition(0);
  error_.reset();
  if (item_) item_->removeStatusObserver(itemStatusToken_);
  item_ = std::move(item);
  // A new decoder rather than a cleared one: tasks still queued for the previous item hold the old
  // decoder and cannot disturb this one.
  decoder_ = std::make_shared<Decoder>();
  if (!item_) return;
  std::weak_ptr<Player> weak = weak_from_this();
  itemStatusToken_ = item_->addStatusObserver([weak] {
    if (auto self = weak.lock()) self->itemStatusChanged();
  });
  // An item that is already ready will not announce it again, so its status is checked here as
  // well.
  itemStatusChanged();
}

void Player::itemStatusChanged() {
  // A decoder that has its asset was set up before, so a repeated call changes nothing.
  if (!item_ || item_->status() != PlayerItemStatus::ReadyToPlay || decoder_->asset) return;
  decoder_->asset = item_->asset();
  decoder_->mix = item_->audioMix();
  restartDecoder(clock_.position());
}

double Player::duration() const {
  if (!item_ || item_->status() != PlayerItemStatus::ReadyToPlay) return 0;
  return std::max(0.0, item_->duration().seconds());
}

// The clock may run past the end before the end timer fires, hence the clamp: 2.1 in a 2.0 second
// item reads as 2.0. Without a ready item the duration is 0, and so is the time.
Time Player::currentTime() const {
  return Time::makeWithSeconds(std::clamp(clock_.position(), 0.0, duration()), kTimescale);
}

void Player::setRate(float rate) {
  const bool play = rate != 0;
  // Rates count as zero or not zero, so going from 1 to 2 is no change and tells nobody.
  if (play == clock_.isRunning()) return;
  if (play) {
    if (!item_ || item_->status() != PlayerItemStatus::ReadyToPlay || error_) return;
    clock_.start();
    startTimers();
    pump();
  } else {
    clock_.stop();
    // Trims what the clock ran beyond the end before this call.
    clock_.setPosition(std::min(clock_.position(), duration()));
    stopTimers();
  }
  notifyObservers();
}

void Player::seekToTime(Time time) {
  double seconds = time.seconds();
  // Only NaN differs from itself; such a time is ignored before it can reach the clamp.
  if (!(seconds == seconds)) return;
  seconds = std::clamp(seconds, 0.0, duration());
  clock_.setPosition(seconds);
  restartDecoder(seconds);
  // The delay of the end timer depends on the position: going back from 1.0 to 0.5 in a 2 second
  // item moves the end from 1.0 to 1.5 seconds away.
  if (clock_.isRunning()) startTimers();
  notifyObservers();
}

int Player::addPeriodicTimeObserver(Time interval, std::function<void(Time)> block) {
  int token = nextToken_++;
  double seconds = interval.seconds();
  observers_[token] = Observer{seconds > 0 ? seconds : 0.1, std::move(block), nullptr};
  if (clock_.isRunning()) startTimers();
  return token;
}

void Player::removeTimeObserver(int token) {
  auto it = observers_.find(token);
  if (it == observers_.end()) return;
  if (it->second.timer) it->second.timer->invalidate();
  observers_.erase(it);
}

void Player::notifyObservers() {
  // Taken once, so the blocks of one round all get the same time.
  const Time now = currentTime();
  std::vector<std::function<void(Time)>> blocks;
  for (auto& [token, observer] : observers_) blocks.push_back(observer.block);
  for (auto& block : blocks) block(now);
}

void Player::startTimers() {
  stopTimers();
  std::weak_ptr<Player> weak = weak_from_this();
  endTimer_ =
      loop_->scheduleTimer(std::max(0.0, duration() - clock_.position()), false, [weak](Timer&) {
        if (auto self = weak.lock()) self->endReached();
      });
  pumpTimer_ = loop_->scheduleTimer(kPlayerPumpInterval, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->pump();
  });
  for (auto& [token, observer] : observers_) {
    // The timer finds its observer by token each time it fires, because the entry may have been
    // removed by then.
    int id = token;
    observer.timer = loop_->scheduleTimer(observer.interval, true, [weak, id](Timer&) {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->observers_.find(id);
      if (it == self->observers_.end()) return;
      auto block = it->second.block;  // the block may remove its own observer
      block(self->currentTime());
    });
  }
}

void Player::stopTimers() {
  for (auto* timer : {&endTimer_, &pumpTimer_}) {
    if (*timer) (*timer)->invalidate();
    timer->reset();
  }
  for (auto& [token, observer] : observers_) {
    if (observer.timer) observer.timer->invalidate();
    observer.timer.reset();
  }
}

void Player::endReached() {
  if (!clock_.isRunning()) return;
  // Sets the timers again for the remainder; the tolerance keeps a rounding error from counting as
  // early.
  if (clock_.position() < duration() - 1e-9) return startTimers();  // fired early
  // The time stops at the end; with PlayerActionAtItemEnd::None the rate stays 1.
  if (actionAtItemEnd_ != PlayerActionAtItemEnd::None) {
    clock_.stop();
    clock_.setPosition(duration());
    stopTimers();
  } else if (endTimer_) {
    // The clock and the other timers go on, so a handler that seeks back to the start loops the
    // item; that seek sets a new end timer.
    endTimer_->invalidate();
    endTimer_.reset();
  }
  notifyObservers();
  auto keep = shared_from_this();
  if (didPlayToEnd_) didPlayToEnd_();
  if (item_)
    NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, item_);
}

void Player::restartDecoder(double position) {
  // The task shares ownership of the decoder, which thus outlives a player released in the
  // meantime.
  decodeQueue_->async([decoder = decoder_, position] {
    if (!decoder->asset) return;
    if (auto error = decoder->seek(position)) decoder->failed = true;
  });
}

void Player::pump() {
  if (!clock_.isRunning()) return;
  const double target = clock_.position() + kPlayerDecodeAhead;
  std::weak_ptr<Player> weak = weak_from_this();
  RunLoop* loop = loop_;
  decodeQueue_->async([decoder = decoder_, target, weak, loop] {
    if (!decoder->asset || decoder->failed) return;
    OptionalError error = decoder->decodeTo(target);
    // Checked before the error, so damage is reported even when the same run also fails.
    if (decoder->skippedDamage()) {
      loop->perform([weak] {
        if (auto self = weak.lock()) self->damagedDataSkipped();
      });
    }
    if (!error) return;
    decoder->failed = true;
    loop->perform([weak, error = *error] {
      if (auto self = weak.lock()) self->decodeFailed(error);
    });
  });
}

void Player::decodeFailed(const Error& error) {
  // The first failure counts; later ones are ignored until replaceCurrentItem clears error_.
  if (error_) return;
  error_ = error;
  if (clock_.isRunning()) {
    clock_.stop();
    stopTimers();
  }
  // The handler may release the last reference to the player, which is still used below.
  auto keep = shared_from_this();
  if (failedToPlayToEnd_) failedToPlayToEnd_(error);
  if (item_)
    NotificationCenter::defaultCenter().post(kPlayerItemFailedToPlayToEndTimeNotification, item_);
}

void Player::damagedDataSkipped() {
  if (item_)
    NotificationCenter::defaultCenter().post(kPlayerItemNewErrorLogEntryNotification, item_);
}

}  // namespace platform::media
