#pragma once

#include <algorithm>

// A pause that grows with each failure: `first`, then doubled up to `max`. It is 0 before the
// first failure and again after reset().
class RetryBackoff {
 public:
  constexpr RetryBackoff(double first, double max) : first_(first), max_(max) {}

  double delay() const { return delay_; }
  // The pause before the next try after one more failure.
  double grow() {
    delay_ = delay_ == 0 ? first_ : std::min(delay_ * 2, max_);
    return delay_;
  }
  void reset() { delay_ = 0; }

 private:
  double first_;
  double max_;
  double delay_ = 0;
};
