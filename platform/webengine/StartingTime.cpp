/*
 * Keeps a running total of the time during which at least one start was under way. Each begin or
 * end first settles the total up to its own time, under the starts held until then; a read adds
 * the unsettled rest without storing it. A StartingMark pairs one begin with one end.
 */
#include "platform/webengine/StartingTime.h"

#include <algorithm>
#include <utility>

namespace platform::webengine {

std::uint64_t StartingTime::begin(Clock::time_point now, double bound) {
  std::lock_guard lock(mutex_);
  advance(now);
  const auto until =
      now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bound));
  starting_.emplace(++lastMark_, until);
  return lastMark_;
}

void StartingTime::end(std::uint64_t mark, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Counted before the erase: with this start gone first, the time since the last change could be
  // lost.
  advance(now);
  starting_.erase(mark);
}

double StartingTime::seconds(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration<double>(counted_ + since(now)).count();
}

StartingTime::Clock::duration StartingTime::since(Clock::time_point now) const {
  // Every start under way began at or before the last change: the time since counts until the
  // latest of their bounds.
  Clock::time_point until = last_;
  // With last_ at 2.5 and bounds at 3 and 5.5, a read at 9 adds 3 seconds.
  for (const auto& [mark, bound] : starting_) until = std::max(until, bound);
  return std::max(Clock::duration{}, std::min(now, until) - last_);
}

void StartingTime::advance(Clock::time_point now) {
  // Callers read the clock before they take the lock, so a time may arrive late; moving last_ back
  // would count a span twice.
  if (now <= last_) return;
  counted_ += since(now);
  last_ = now;
  std::erase_if(starting_, [&](const auto& start) { return start.second <= now; });
}

StartingMark::StartingMark(StartingTime& time, double bound)
    : time_(&time), mark_(time.begin(StartingTime::Clock::now(), bound)) {}

StartingMark::StartingMark(StartingMark&& other) noexcept
    : time_(std::exchange(other.time_, nullptr)), mark_(other.mark_) {}

StartingMark& StartingMark::operator=(StartingMark&& other) noexcept {
  if (this != &other) {
    end();
    time_ = std::exchange(other.time_, nullptr);
    mark_ = other.mark_;
  }
  return *this;
}

void StartingMark::end() {
  if (auto* time = std::exchange(time_, nullptr)) time->end(mark_, StartingTime::Clock::now());
}

}  // namespace platform::webengine
