#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class RunLoop;
class Timer;
namespace media {
class SystemSound;
}
}  // namespace platform

// Finds out whether the ring/silent switch is on silent: it plays the short user-interface
// sound "mute.caf" of the bundle, which the system cuts off at once in silent mode, so a play
// that ends in under 0.1 s means muted. A play that has not ended after checkTimeout() (or no
// sound at all) makes the result unknown. It can repeat the check every second. Main thread
// only; the checks run on the run loop of the thread that schedules them.
class ZVMuteSwitchDetector : public std::enable_shared_from_this<ZVMuteSwitchDetector> {
 public:
  static constexpr double kCheckDelay = 1.0;
  static constexpr double kMutedBelow = 0.1;
  static constexpr double kDefaultCheckTimeout = 2.0;

  // Called after every check: true silent, false sound on, nullopt unknown.
  using SilentNotify = std::function<void(std::optional<bool> silent)>;

  // The one detector of the app, made on first use from the bundle's sound.
  static std::shared_ptr<ZVMuteSwitchDetector> shared();
  // A detector playing the sound file at soundPath; without a playable file every check
  // reports unknown.
  static std::shared_ptr<ZVMuteSwitchDetector> make(const std::optional<std::string>& soundPath);
  ~ZVMuteSwitchDetector();

  // The last definite result.
  bool isMute() const { return isMute_; }
  // Does not start a check.
  void setSilentNotify(SilentNotify notify);
  // When set, every check schedules the next one.
  bool checkingSchedled() const { return checkingScheduled_; }
  void setCheckingSchedled(bool scheduled) { checkingScheduled_ = scheduled; }
  bool isPaused() const { return isPaused_; }
  bool isPlaying() const { return isPlaying_; }
  bool hasSound() const { return sound_ != nullptr; }
  void setCheckTimeout(double seconds) { checkTimeout_ = seconds; }
  double checkTimeout() const { return checkTimeout_; }

  // One check kCheckDelay from now, replacing a check already scheduled.
  void scheduleCall();
  // Runs one check now (skipped while paused).
  void loopCheck();
  // The check sound ended.
  void complete();
  void didEnterBackground() { isPaused_ = true; }
  // Resumes checking unless a check sound is still playing.
  void willReturnToForeground();

 private:
  ZVMuteSwitchDetector() = default;
  void timedOut();
  void report(std::optional<bool> silent);

  std::shared_ptr<platform::media::SystemSound> sound_;
  SilentNotify silentNotify_;
  bool isMute_ = false;
  bool checkingScheduled_ = false;
  bool isPaused_ = false;
  bool isPlaying_ = false;
  bool forceEmit_ = false;
  double interval_ = 0;  // Clock uptime at which the running check started
  double checkTimeout_ = kDefaultCheckTimeout;
  platform::RunLoop* loop_ = nullptr;  // where the next check is scheduled
  std::shared_ptr<platform::Timer> timeout_;
};
