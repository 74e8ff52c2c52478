#pragma once

#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"

namespace zvtest {

// Installs a FakeClock as the Environment's clock while it lives and restores the previous one.
class FakeClockScope {
 public:
  explicit FakeClockScope(platform::Date start = platform::Date::fromUnix(1'700'000'000));

  platform::FakeClock& clock() { return *clock_; }
  const std::shared_ptr<platform::FakeClock>& shared() const { return clock_; }
  platform::Date now() const { return clock_->now(); }
  // Moves time forward, then runs what became due on the calling thread's run loop.
  void advance(double seconds);

 private:
  std::shared_ptr<platform::FakeClock> clock_;
  platform::EnvironmentScope environment_;
};

}  // namespace zvtest
