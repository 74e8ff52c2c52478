/*
 * Wraps the platform's audio player: loading makes a new player and a repeating timer, the timer
 * turns the playing position into a fraction, and the controls act on the player before they
 * report the new state. Stored blocks are copied or moved out of their members before they run,
 * because a block may call back into this object and replace or clear them.
 */
#include "app/services/ZVPlayer.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioPlayer.h"

// The audio player holds its delegate weakly; the bridge lives exactly as long as this player.
struct ZVPlayer::DelegateBridge : platform::media::AudioPlayerDelegate {
  explicit DelegateBridge(ZVPlayer* owner) : owner(owner) {}
  void audioPlayerDecodeErrorDidOccur(platform::media::AudioPlayer&,
                                      const platform::Error& error) override {
    owner->audioPlayerDecodeErrorDidOccur(error);
  }
  ZVPlayer* owner;
};

ZVPlayer::ZVPlayer() : bridge_(std::make_shared<DelegateBridge>(this)) {}

ZVPlayer::~ZVPlayer() {
  // The timer's callback holds a bare this, so the timer must be invalidated before the object
  // goes away.
  stopTimer();
  if (player_) player_->pause();
}

void ZVPlayer::setDataForPlaying(const platform::Data& data, ProgressBlock progressBlock,
                                 StateChangedBlock stateChangedBlock, FailureBlock failure) {
  if (player_) {
    player_->pause();
    player_.reset();
  }
  auto made = platform::media::AudioPlayer::withData(data);
  if (!made.ok()) {
    platform::Log::error("AVAudioPlayer error: " + made.error().toString());
    if (failure) failure(made.error());
    return;
  }
  player_ = made.value();
  // A negative count repeats the sound until it is paused.
  player_->setNumberOfLoops(-1);
  if (progressBlock) progressBlock_ = std::move(progressBlock);
  if (stateChangedBlock) stateChangedBlock_ = std::move(stateChangedBlock);
  if (failure) failureBlock_ = std::move(failure);
  player_->setDelegate(bridge_);
  player_->prepareToPlay();
  // Without this a second load would leave two timers, and progress would be reported twice per
  // tick.
  stopTimer();
  playbackTimer_ = platform::RunLoop::current().scheduleTimer(
      0.1, true, [this](platform::Timer&) { updatePlayerPlayback(); });
  // Reported last, so a state block that calls resumePlay() on kReady finds the player and timer
  // in place.
  updateState(kReady);
}

void ZVPlayer::resumePlay() {
  if (!player_) return;
  player_->play();
  updateState(kPlaying);
}

void ZVPlayer::pause() {
  if (!player_) return;
  player_->pause();
  updateState(kPaused);
}

void ZVPlayer::stop() {
  if (!player_) return;
  player_->pause();
  player_->setCurrentTime(0);
  updateState(kStopped);
}

bool ZVPlayer::isPlaingNow() const { return player_ && player_->isPlaying(); }

void ZVPlayer::terminate() {
  if (player_) {
    player_->pause();
    player_->setCurrentTime(0);
    player_.reset();
  }
  progressBlock_ = nullptr;
  failureBlock_ = nullptr;
  stateChangedBlock_ = nullptr;
}

void ZVPlayer::updateState(std::uint64_t state) {
  if (auto block = stateChangedBlock_) block(state);
}

void ZVPlayer::updatePlayerPlayback() {
  // The timer goes on ticking while the sound is paused or stopped; this test keeps those ticks
  // silent.
  if (!progressBlock_ || !player_ || !player_->isPlaying()) return;
  double duration = player_->duration();
  if (duration <= 0) return;
  auto block = progressBlock_;
  // A position of 0.5 s in a 2 s sound gives 0.25; the value falls back towards 0 on each repeat.
  block(static_cast<float>(player_->currentTime() / duration));
}

void ZVPlayer::audioPlayerDecodeErrorDidOccur(const platform::Error& error) {
  player_.reset();
  stopTimer();
  progressBlock_ = nullptr;
  // Moved out and cleared first, so the block runs once and may load another sound with a new
  // failure block that stays stored.
  if (auto failure = std::move(failureBlock_)) {
    failureBlock_ = nullptr;
    failure(error);
  }
}

void ZVPlayer::stopTimer() {
  if (playbackTimer_) playbackTimer_->invalidate();
  playbackTimer_.reset();
}
