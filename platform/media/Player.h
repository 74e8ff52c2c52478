#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/PlaybackClock.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

namespace platform::media {

enum class PlayerItemStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

// The media a Player presents: an asset with its audio mix.
class PlayerItem {
 public:
  static std::shared_ptr<PlayerItem> playerItemWithAsset(std::shared_ptr<const Asset> asset);

  const std::shared_ptr<const Asset>& asset() const { return asset_; }
  // ReadyToPlay for a readable asset, Failed (with error()) otherwise.
  PlayerItemStatus status() const {
    return error_ ? PlayerItemStatus::Failed : PlayerItemStatus::ReadyToPlay;
  }
  const OptionalError& error() const { return error_; }
  // Indefinite while the item cannot play.
  Time duration() const { return error_ ? Time::indefinite() : asset_->duration(); }
  void setAudioMix(std::shared_ptr<const AudioMix> mix) { audioMix_ = std::move(mix); }
  const std::shared_ptr<const AudioMix>& audioMix() const { return audioMix_; }

 private:
  friend class Player;
  PlayerItem() = default;
  std::shared_ptr<const Asset> asset_;
  std::shared_ptr<const AudioMix> audioMix_;
  OptionalError error_;
};

enum class PlayerActionAtItemEnd { Advance = 0, Pause = 1, None = 2 };

// Presents a player item: the time follows Clock::current() at the rate (0 or 1), and the media is
// decoded for real a little ahead of the time on a queue of its own, with no display or sound
// device (pictures and samples are dropped). A decoding failure stops playback and is reported.
// Use from one thread; observers and handlers run on that thread's run loop.
class Player : public std::enable_shared_from_this<Player> {
 public:
  static std::shared_ptr<Player> playerWithPlayerItem(std::shared_ptr<PlayerItem> item);
  ~Player();

  const std::shared_ptr<PlayerItem>& currentItem() const { return item_; }
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item);

  void play() { setRate(1); }
  void pause() { setRate(0); }
  float rate() const { return clock_.isRunning() ? 1.0f : 0.0f; }
  // Any rate other than 0 plays at normal speed.
  void setRate(float rate);
  Time currentTime() const;
  void seekToTime(Time time);
  void setActionAtItemEnd(PlayerActionAtItemEnd action) { actionAtItemEnd_ = action; }
  PlayerActionAtItemEnd actionAtItemEnd() const { return actionAtItemEnd_; }
  // The playback failure, if one happened.
  const OptionalError& error() const { return error_; }

  // Calls the block with the current time every `interval` of playback while playing, and when
  // playback starts, stops or jumps. Answers a token for removeTimeObserver.
  int addPeriodicTimeObserver(Time interval, std::function<void(Time)> block);
  void removeTimeObserver(int token);
  // Called when playback reaches the end of the item.
  void setDidPlayToEndHandler(std::function<void()> handler) { didPlayToEnd_ = std::move(handler); }
  // Called once when decoding fails during playback.
  void setFailedToPlayToEndHandler(std::function<void(const Error&)> handler) {
    failedToPlayToEnd_ = std::move(handler);
  }

 private:
  struct Decoder;
  struct Observer {
    double interval;
    std::function<void(Time)> block;
    std::shared_ptr<Timer> timer;
  };
  Player() = default;
  double duration() const;
  void startTimers();
  void stopTimers();
  void notifyObservers();
  void endReached();
  void pump();
  void decodeFailed(const Error& error);
  void restartDecoder(double position);

  std::shared_ptr<PlayerItem> item_;
  PlaybackClock clock_;
  PlayerActionAtItemEnd actionAtItemEnd_ = PlayerActionAtItemEnd::Pause;
  OptionalError error_;
  std::map<int, Observer> observers_;
  int nextToken_ = 1;
  std::function<void()> didPlayToEnd_;
  std::function<void(const Error&)> failedToPlayToEnd_;
  RunLoop* loop_ = nullptr;
  std::shared_ptr<Timer> endTimer_;
  std::shared_ptr<Timer> pumpTimer_;
  std::shared_ptr<Decoder> decoder_;
  QueuePtr decodeQueue_;
};

}  // namespace platform::media
