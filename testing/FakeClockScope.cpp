/*
 * Swaps in a fake clock that is stepped by hand; time moves before the run loop drains, so newly
 * due work runs.
 */
#include "testing/FakeClockScope.h"

#include "platform/dispatch/RunLoop.h"

namespace zvtest {

FakeClockScope::FakeClockScope(platform::Date start)
    : clock_(std::make_shared<platform::FakeClock>(start)) {
  environment_.setClock(clock_);
}

void FakeClockScope::advance(double seconds) {
  clock_->advance(seconds);
  platform::RunLoop::current().drain();
}

}  // namespace zvtest
