/*
 * Tells a muted device by timing a sound. scheduleCall() puts one delayed request on the current
 * run loop, loopCheck() notes the time and starts a timer and the sound, and complete() or
 * timedOut() ends the check. Both pass through report(), which tells the listener and, when
 * repeating is on, schedules the next round. isPlaying_ marks a check as open, and an ending that
 * finds it false does nothing. The callbacks hold the detector weakly, so a pending one does not
 * keep it alive.
 */
#include "app/editor/ZVMuteSwitchDetector.h"

#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/media/SystemSound.h"

std::shared_ptr<ZVMuteSwitchDetector> ZVMuteSwitchDetector::shared() {
  static const std::shared_ptr<ZVMuteSwitchDetector> detector =
      make(platform::Bundle::mainBundle()->pathForResource("mute", "caf"));
  return detector;
}

std::shared_ptr<ZVMuteSwitchDetector> ZVMuteSwitchDetector::make(
    const std::optional<std::string>& soundPath) {
  std::shared_ptr<ZVMuteSwitchDetector> detector(new ZVMuteSwitchDetector());
  if (!soundPath) {
    platform::Log::warning("Mute check sound mute.caf is missing");
    return detector;
  }
  auto sound = platform::media::SystemSound::create(*soundPath);
  if (!sound) {
    platform::Log::warning("Mute check sound cannot be played: " + sound.error().toString());
    return detector;
  }
  detector->sound_ = sound.value();
  std::weak_ptr<ZVMuteSwitchDetector> weak = detector;
  detector->sound_->setCompletion([weak] {
    if (auto self = weak.lock()) self->complete();
  });
  detector->sound_->setUserInterfaceSound(true);
  detector->forceEmit_ = true;
  return detector;
}

ZVMuteSwitchDetector::~ZVMuteSwitchDetector() {
  if (loop_) loop_->cancelPreviousPerformRequests(this);
  if (timeout_) timeout_->invalidate();
  if (sound_) sound_->setCompletion(nullptr);
}

void ZVMuteSwitchDetector::setSilentNotify(SilentNotify notify) {
  silentNotify_ = std::move(notify);
  forceEmit_ = true;
}

void ZVMuteSwitchDetector::scheduleCall() {
  if (loop_) loop_->cancelPreviousPerformRequests(this);
  // Remembered so that a later call and the destructor withdraw the request from the loop that
  // holds it, under the same key, this.
  loop_ = &platform::RunLoop::current();
  std::weak_ptr<ZVMuteSwitchDetector> weak = weak_from_this();
  loop_->performAfterDelay(this, kCheckDelay, [weak] {
    if (auto self = weak.lock()) self->loopCheck();
  });
}

void ZVMuteSwitchDetector::loopCheck() {
  if (isPaused_) return;
  interval_ = platform::Clock::current()->uptime();
  // Set before play(), because complete() ignores an ending while this is false.
  isPlaying_ = true;
  std::weak_ptr<ZVMuteSwitchDetector> weak = weak_from_this();
  if (timeout_) timeout_->invalidate();
  timeout_ = platform::RunLoop::current().scheduleTimer(checkTimeout_, false, [weak](auto&) {
    if (auto self = weak.lock()) self->timedOut();
  });
  if (sound_) sound_->play();
}

void ZVMuteSwitchDetector::complete() {
  if (!isPlaying_) return;  // the check already timed out
  isPlaying_ = false;
  if (timeout_) timeout_->invalidate();
  const double elapsed = platform::Clock::current()->uptime() - interval_;
  forceEmit_ = false;
  // A play that ends after 0.04 s counts as muted, one of 0.5 s does not.
  isMute_ = elapsed < kMutedBelow;
  report(isMute_);
}

void ZVMuteSwitchDetector::timedOut() {
  if (!isPlaying_) return;
  isPlaying_ = false;
  forceEmit_ = false;
  report(std::nullopt);
}

void ZVMuteSwitchDetector::report(std::optional<bool> silent) {
  // The listener runs first, so one that calls setCheckingSchedled(false) stops the next round.
  if (silentNotify_) silentNotify_(silent);
  if (checkingScheduled_) scheduleCall();
}

void ZVMuteSwitchDetector::willReturnToForeground() {
  isPaused_ = false;
  if (!isPlaying_) scheduleCall();
}
