/*
 * Keeps the position as an anchor plus, while running, the uptime passed since that anchor was
 * set.
 */
#include "platform/media/PlaybackClock.h"

#include "platform/foundation/Clock.h"

namespace platform::media {

namespace {
double uptime() { return Clock::current()->uptime(); }
}  // namespace

double PlaybackClock::position() const {
  return anchor_ + (running_ ? uptime() - anchorUptime_ : 0.0);
}

void PlaybackClock::setPosition(double seconds) {
  anchor_ = seconds;
  anchorUptime_ = uptime();
}

void PlaybackClock::start() {
  if (running_) return;
  anchorUptime_ = uptime();
  running_ = true;
}

void PlaybackClock::stop() {
  if (!running_) return;
  // Folds the elapsed time into the anchor first, since a stopped clock reports the anchor alone.
  anchor_ = position();
  running_ = false;
}

}  // namespace platform::media
