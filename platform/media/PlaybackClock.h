#pragma once

namespace platform::media {

// A playback position that moves with Clock::current() while running.
class PlaybackClock {
 public:
  double position() const;
  void setPosition(double seconds);  // keeps running if running
  void start();
  void stop();  // freezes the position
  bool isRunning() const { return running_; }

 private:
  double anchor_ = 0;
  double anchorUptime_ = 0;
  bool running_ = false;
};

}  // namespace platform::media
