/*
 * Charges each ad wait against one shared allowance by comparing uptime and engine start time now
 * with the readings taken in begin().
 */
#include "ads/display/internal/AdWaitAllowance.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/Clock.h"

AdWaitAllowance::AdWaitAllowance(double seconds, std::function<double()> engineStartSeconds)
    : seconds_(seconds), engineStartSeconds_(std::move(engineStartSeconds)) {}

void AdWaitAllowance::begin() {
  began_ = platform::Clock::current()->uptime();
  engineStartBefore_ = engineStartSeconds_();
  waiting_ = true;
}

double AdWaitAllowance::charged() const {
  if (!waiting_) return 0;
  const double elapsed = platform::Clock::current()->uptime() - began_;
  // A 7 s wait with 6.5 s of engine start charges 0.5 s; the floor keeps a larger start from
  // giving time back.
  return std::max(0.0, elapsed - (engineStartSeconds_() - engineStartBefore_));
}

double AdWaitAllowance::left(double deadlineLeft) const {
  return std::max(0.0, std::min(deadlineLeft, seconds_ - spent_ - charged()));
}

void AdWaitAllowance::end() {
  // Charged before waiting_ clears, since charged() answers 0 afterwards.
  spent_ += charged();
  waiting_ = false;
}
