/*
 * Grants or refuses calls from a token count that is brought up to date only when tokenAvailable()
 * runs, by the time passed since the previous call. One mutex covers the count, that time and the
 * logger reference.
 */
#include "tagmanager/container/hits/TAGRateLimiter.h"

#include <algorithm>

#include "platform/foundation/Clock.h"

std::shared_ptr<TAGRateLimiter> TAGRateLimiter::rateLimiterWithMaxTokens(double maxTokens,
                                                                         double secondsPerToken) {
  return std::shared_ptr<TAGRateLimiter>(new TAGRateLimiter(maxTokens, secondsPerToken));
}

bool TAGRateLimiter::tokenAvailable() {
  std::shared_ptr<TAGLogger> logger;
  {
    std::lock_guard lock(mutex_);
    if (secondsPerToken_ > 0) {
      // The first call finds the bucket full: the time since the reference date far exceeds
      // what a refill takes.
      double now = platform::Clock::current()->now().timeIntervalSinceReferenceDate();
      if (tokens_ < maxTokens_) {
        tokens_ = std::min(maxTokens_, tokens_ + (now - lastTrackTime_) / secondsPerToken_);
      }
      // Moved on for refused calls too: the part token earned is already in tokens_, so the same
      // time is not counted twice. From an empty bucket at 2 s per token, a call after 1 s is
      // refused but leaves 0.5.
      lastTrackTime_ = now;
      if (tokens_ >= 1) {
        tokens_ -= 1;
        return true;
      }
    }
    logger = logger_.lock();
  }
  // Warned after the lock is released, so a logger may call the limiter without deadlock.
  if (logger) logger->warning("Excessive tracking detected and throttled.");
  return false;
}

double TAGRateLimiter::secondsPerToken() const {
  std::lock_guard lock(mutex_);
  return secondsPerToken_;
}
double TAGRateLimiter::maxTokens() const {
  std::lock_guard lock(mutex_);
  return maxTokens_;
}
double TAGRateLimiter::tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}
double TAGRateLimiter::lastTrackTime() const {
  std::lock_guard lock(mutex_);
  return lastTrackTime_;
}
void TAGRateLimiter::setLogger(std::weak_ptr<TAGLogger> logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}
