#pragma once

#include <memory>

#include "platform/foundation/Clock.h"

namespace zvtest {

// Installs a FakeClock as Clock::current() while it lives and restores the previous clock.
class FakeClockScope {
 public:
  explicit FakeClockScope(platform::Date start = platform::Date::fromUnix(1'700'000'000));
  ~FakeClockScope();
  FakeClockScope(const FakeClockScope&) = delete;
  FakeClockScope& operator=(const FakeClockScope&) = delete;

  platform::FakeClock& clock() { return *clock_; }
  const std::shared_ptr<platform::FakeClock>& shared() const { return clock_; }
  platform::Date now() const { return clock_->now(); }
  // Moves time forward, then runs what became due on the calling thread's run loop.
  void advance(double seconds);

 private:
  std::shared_ptr<platform::FakeClock> clock_;
  std::shared_ptr<platform::Clock> previous_;
};

}  // namespace zvtest
