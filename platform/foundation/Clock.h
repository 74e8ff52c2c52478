#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Date.h"

namespace platform {

// Every timestamp and timer reads a Clock. The process clock is the system clock unless a test
// installs a FakeClock in the Environment, which moves only when the test advances it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual Date now() const = 0;
  // Monotonic seconds since an arbitrary origin; timers and timeouts use this.
  virtual double uptime() const = 0;
  virtual bool isFake() const { return false; }

  // Called after a fake clock moves, so run loops can fire due timers. Answers a token for removal.
  using Listener = std::function<void()>;
  virtual int addListener(Listener) { return 0; }
  virtual void removeListener(int) {}

  // The Environment's clock, else the system clock. Never null.
  static std::shared_ptr<Clock> current();
};

class SystemClock : public Clock {
 public:
  Date now() const override;
  double uptime() const override;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(Date start = Date::fromUnix(1'700'000'000)) : now_(start) {}
  Date now() const override;
  double uptime() const override;
  bool isFake() const override { return true; }
  int addListener(Listener listener) override;
  void removeListener(int token) override;

  // Moves time forward and tells the listeners (run loops fire their due timers).
  void advance(double seconds);
  void setNow(Date date);

 private:
  void notify();
  // Guards the time and the listeners below.
  mutable std::mutex mutex_;
  // Held while listeners run, and by removeListener(), so a listener is never called after its
  // removal returned (its owner may be gone).
  std::recursive_mutex notifying_;
  Date now_;
  double uptime_ = 1000.0;
  int nextToken_ = 1;
  std::vector<std::pair<int, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace platform
