#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform {
class Timer;
}
namespace platform::media {
class AudioPlayer;
}

// Plays one sound from memory in an endless loop and reports progress (every 0.1 s while
// playing) and state changes through blocks. Use on the main thread: the progress timer runs on
// the calling thread's run loop and every block is called there.
class ZVPlayer {
 public:
  enum State : std::uint64_t { kPaused = 0, kStopped = 1, kPlaying = 2, kReady = 3 };
  using ProgressBlock = std::function<void(float)>;
  using StateChangedBlock = std::function<void(std::uint64_t)>;
  using FailureBlock = std::function<void(const platform::Error&)>;

  ZVPlayer();
  ~ZVPlayer();
  ZVPlayer(const ZVPlayer&) = delete;
  ZVPlayer& operator=(const ZVPlayer&) = delete;

  // Replaces the sound; does not start playing. Data that cannot be played gives the failure
  // block its error at once and leaves no player (the stored blocks stay as they were). On
  // success each given block replaces the stored one (an empty block keeps the earlier one)
  // and the state block gets kReady.
  void setDataForPlaying(const platform::Data& data, ProgressBlock progressBlock,
                         StateChangedBlock stateChangedBlock, FailureBlock failure);
  // Without a player these do nothing and report no state.
  void resumePlay();
  void pause();
  void stop();  // pauses and rewinds to 0
  bool isPlaingNow() const;
  // Drops the player and every block; reports no state.
  void terminate();
  bool isTerminated() const { return player_ == nullptr; }
  void updateState(std::uint64_t state);

 private:
  struct DelegateBridge;
  void updatePlayerPlayback();
  void audioPlayerDecodeErrorDidOccur(const platform::Error& error);
  void stopTimer();

  std::shared_ptr<platform::media::AudioPlayer> player_;
  std::shared_ptr<platform::Timer> playbackTimer_;
  ProgressBlock progressBlock_;
  FailureBlock failureBlock_;
  StateChangedBlock stateChangedBlock_;
  std::shared_ptr<DelegateBridge> bridge_;
};
