#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform::webengine {

// The time the page engine has spent starting what it runs on: itself (its folder, its display,
// its host, its toolkit) and each page's process (from the page's load being sent until the engine
// began it). It is the machine's cost, not any page's: the wall time during which at least one of
// them was starting, counted once however many started together. Each start counts for at most
// its own bound, so one that is never said to be over stops counting there. Any thread.
class StartingTime {
 public:
  using Clock = std::chrono::steady_clock;

  // Something begins to start at `now`, for at most `bound` seconds; answers its mark.
  std::uint64_t begin(Clock::time_point now, double bound);
  // What `mark` names has started (or given up) at `now`; a mark ended already is let be.
  void end(std::uint64_t mark, Clock::time_point now);
  // The seconds counted until `now`.
  double seconds(Clock::time_point now) const;

 private:
  // The time counted from the last change until `now` (mutex held).
  Clock::duration since(Clock::time_point now) const;
  // Counts the time until `now` and lets go of the starts whose bound passed (mutex held).
  void advance(Clock::time_point now);

  mutable std::mutex mutex_;
  Clock::duration counted_{};
  Clock::time_point last_{};
  std::uint64_t lastMark_ = 0;
  // The starts under way, by mark: when each stops counting.
  std::map<std::uint64_t, Clock::time_point> starting_;
};

// A start under way on a StartingTime, ended when the mark is (or at its own end). Move only.
class StartingMark {
 public:
  StartingMark() = default;
  StartingMark(StartingTime& time, double bound);
  StartingMark(StartingMark&& other) noexcept;
  StartingMark& operator=(StartingMark&& other) noexcept;
  ~StartingMark() { end(); }

  // The start is over (once).
  void end();

 private:
  StartingTime* time_ = nullptr;
  std::uint64_t mark_ = 0;
};

}  // namespace platform::webengine
