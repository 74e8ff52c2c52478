#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

// Blocks on the condition until the predicate holds (answers true) or timeoutSeconds pass on
// Clock::current() (answers false). A negative timeout waits for ever. Under a FakeClock the
// wait ends only when another thread advances the clock past the deadline, so tests never
// sleep. The lock must hold the mutex that guards the predicate's state.
bool waitOnClock(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 double timeoutSeconds, const std::function<bool()>& predicate);

}  // namespace platform
