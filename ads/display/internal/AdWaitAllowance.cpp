#include "ads/display/internal/AdWaitAllowance.h"

#include <algorithm>

#include "platform/foundation/Clock.h"

void AdWaitAllowance::begin() {
  began_ = platform::Clock::current()->uptime();
  waiting_ = true;
}

double AdWaitAllowance::charged() const {
  return waiting_ ? std::max(0.0, platform::Clock::current()->uptime() - began_) : 0;
}

double AdWaitAllowance::left(double deadlineLeft) const {
  return std::max(0.0, std::min(deadlineLeft, seconds_ - spent_ - charged()));
}

void AdWaitAllowance::end() {
  spent_ += charged();
  waiting_ = false;
}
