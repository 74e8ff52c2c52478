#pragma once

// A token bucket: a burst of up to maxTokens calls is granted, then one call every
// secondsPerToken. Thread-safe (one lock on the limiter).

#include <memory>
#include <mutex>

#include "tagmanager/core/TAGLog.h"

class TAGRateLimiter {
 public:
  static std::shared_ptr<TAGRateLimiter> rateLimiterWithMaxTokens(double maxTokens,
                                                                  double secondsPerToken);

  // Refills the bucket for the time since the last call, then takes one token. Without a token
  // (or with secondsPerToken 0 or less) answers false and warns the logger, if one is set.
  bool tokenAvailable();

  double secondsPerToken() const;
  double maxTokens() const;
  double tokens() const;
  // Seconds since the reference date of the last call; 0 before the first.
  double lastTrackTime() const;

  // Where refusals are reported; normally none.
  void setLogger(std::weak_ptr<TAGLogger> logger);

 private:
  TAGRateLimiter(double maxTokens, double secondsPerToken)
      : secondsPerToken_(secondsPerToken), maxTokens_(maxTokens) {}

  // Guards the token bucket and the logger below.
  mutable std::mutex mutex_;
  double secondsPerToken_;
  double maxTokens_;
  double tokens_ = 0;
  double lastTrackTime_ = 0;
  std::weak_ptr<TAGLogger> logger_;
};
