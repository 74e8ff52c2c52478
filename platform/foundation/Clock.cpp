/*
 * Answers wall time and monotonic uptime, either from the system's clocks or from a fake one moved
 * by hand. current() prefers the clock installed in the Environment to one process-wide system
 * clock. The fake clock changes its time under mutex_, releases it, and only then runs its
 * listeners, so a listener can read the clock that called it.
 */
#include "platform/foundation/Clock.h"

#include "platform/foundation/Environment.h"

namespace platform {

std::shared_ptr<Clock> Clock::current() {
  if (auto installed = Environment::get(&Environment::clock)) return installed;
  // Never destroyed: threads that outlive main() (the global queue's workers) still read it.
  static auto* system = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *system;
}

Date SystemClock::now() const {
  using namespace std::chrono;
  auto since = duration<double>(system_clock::now().time_since_epoch()).count();
  return Date::fromUnix(since);
}

double SystemClock::uptime() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Date FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

double FakeClock::uptime() const {
  std::lock_guard lock(mutex_);
  return uptime_;
}

int FakeClock::addListener(Listener listener) {
  std::lock_guard lock(mutex_);
  int token = nextToken_++;
  listeners_.emplace_back(token, std::make_shared<Listener>(std::move(listener)));
  return token;
}

void FakeClock::removeListener(int token) {
  std::lock_guard notifying(notifying_);
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [token](const auto& entry) { return entry.first == token; });
}

void FakeClock::advance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    now_ = now_.addingTimeInterval(seconds);
    uptime_ += seconds;
  }
  notify();
}

void FakeClock::setNow(Date date) {
  {
    std::lock_guard lock(mutex_);
    now_ = date;
  }
  notify();
}

// Takes notifying_ before mutex_, the same order as removeListener(), so the two cannot deadlock.
// notifying_ is recursive, so a listener may remove itself or move the clock again; the copied
// pointers keep its function alive while it runs.
void FakeClock::notify() {
  std::lock_guard notifying(notifying_);
  std::vector<std::shared_ptr<Listener>> copy;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : listeners_) copy.push_back(entry.second);
  }
  for (auto& listener : copy) (*listener)();
}

}  // namespace platform
