#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Result.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

namespace platform::media {

// A short sound played without a player, with a completion when it ends. A user-interface
// sound is suppressed while the silent switch is on: it then ends at once. There is no switch on
// this machine, so its state is a setting. Use from one thread; the completion runs on the run
// loop of the thread that set it.
class SystemSound : public std::enable_shared_from_this<SystemSound> {
 public:
  // Fails when the file cannot be decoded as sound.
  static Result<std::shared_ptr<SystemSound>> create(const std::string& path);
  ~SystemSound();

  double duration() const { return duration_; }
  void setCompletion(std::function<void()> completion);
  void setUserInterfaceSound(bool isUserInterfaceSound) {
    userInterfaceSound_ = isUserInterfaceSound;
  }
  bool isUserInterfaceSound() const { return userInterfaceSound_; }
  // Starts the sound; the completion runs when it ends (after its length on Clock::current(), or
  // on the next run-loop pass when it is suppressed). A play while playing starts over.
  void play();

  static void setSilentSwitchOn(bool on);
  // Starts from the environment variable ZORVIK_SILENT_SWITCH ("1" = silent), off when unset.
  static bool silentSwitchOn();

 private:
  SystemSound() = default;
  double duration_ = 0;
  bool userInterfaceSound_ = false;
  std::function<void()> completion_;
  RunLoop* loop_ = nullptr;
  std::shared_ptr<Timer> timer_;
};

}  // namespace platform::media
