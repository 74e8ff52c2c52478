#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/URL.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/PlaybackClock.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

namespace platform::media {

enum class PlayerItemStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

// Posted on the default center, with the item as object: when a player reaches an item's end;
// when playback fails before it (decoding or reading stopped); when decoding went past damaged
// data and carries on (a new error-log entry); and when playback waits for data, which never
// happens here since every item plays from a whole local file.
inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification =
    "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr const char* kPlayerItemFailedToPlayToEndTimeNotification =
    "AVPlayerItemFailedToPlayToEndTimeNotification";
inline constexpr const char* kPlayerItemNewErrorLogEntryNotification =
    "AVPlayerItemNewErrorLogEntryNotification";
inline constexpr const char* kPlayerItemPlaybackStalledNotification =
    "AVPlayerItemPlaybackStalledNotification";

// The media a Player presents: an asset with its audio mix.
class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
 public:
  // Hands the completion the local file that holds the media of a URL, or the error.
  using URLLoader = std::function<void(const URL&, std::function<void(Result<std::string> path)>)>;

  static std::shared_ptr<PlayerItem> playerItemWithAsset(std::shared_ptr<const Asset> asset);
  // An item that loads: its status stays Unknown until the loader (by default: file URLs as they
  // are, other URLs fail) has answered and the file has been probed off the calling thread; then
  // it becomes ReadyToPlay or Failed and the status observers are told on the calling thread's
  // run loop.
  static std::shared_ptr<PlayerItem> playerItemWithURL(const URL& url, URLLoader loader = nullptr);

  // Null while loading.
  const std::shared_ptr<const Asset>& asset() const { return asset_; }
  PlayerItemStatus status() const { return status_; }
  const OptionalError& error() const { return error_; }
  // Indefinite while the item cannot play.
  Time duration() const {
    return status_ == PlayerItemStatus::ReadyToPlay ? asset_->duration() : Time::indefinite();
  }
  // Observes changes of status(); answers a token for removeStatusObserver.
  int addStatusObserver(std::function<void()> observer);
  void removeStatusObserver(int token);
  void setAudioMix(std::shared_ptr<const AudioMix> mix) { audioMix_ = std::move(mix); }
  const std::shared_ptr<const AudioMix>& audioMix() const { return audioMix_; }

 private:
  friend class Player;
  PlayerItem() = default;
  void finishLoading(std::shared_ptr<const Asset> asset, OptionalError error);

  std::shared_ptr<const Asset> asset_;
  std::shared_ptr<const AudioMix> audioMix_;
  PlayerItemStatus status_ = PlayerItemStatus::Unknown;
  OptionalError error_;
  std::map<int, std::function<void()>> statusObservers_;
  int nextStatusToken_ = 1;
};

enum class PlayerActionAtItemEnd { Advance = 0, Pause = 1, None = 2 };

// Presents a player item: the time follows Clock::current() at the rate (0 or 1), and the media is
// decoded for real a little ahead of the time on a queue of its own, with no display or sound
// device (pictures and samples are dropped). A decoding failure stops playback and is reported.
// An item still loading plays once it is ready. It posts the item notifications above.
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
  void damagedDataSkipped();
  void restartDecoder(double position);
  void itemStatusChanged();

  std::shared_ptr<PlayerItem> item_;
  int itemStatusToken_ = 0;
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
