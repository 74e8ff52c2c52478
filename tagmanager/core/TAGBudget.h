#pragma once

// What one piece of work on a container may spend: the bytes of the values it builds and the time
// it takes. Installing a container (expanding its resource, making its runtime and trying its
// macros) has one budget; each lookup and each tag run has one of its own. Work that has spent its
// budget stops, and what it was doing is refused: the container is not installed, the pass gives
// the default result.
//
// Bytes are counted where values are built, at what the value holds in memory (heldBytes), so a
// value copied a thousand times into lists counts a thousand times, whether or not it was
// computed once and kept. Time runs on the Clock's uptime (a fake clock in tests), read every
// kChargesPerClockRead charges, from the budget's creation.
//
// A budget is used by one thread at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tagmanager/core/TAGPBMessage.h"

namespace platform {
class Clock;
}

class TAGBudget {
 public:
  struct Limits {
    std::size_t bytes = 0;
    double seconds = 0;
  };
  static constexpr Limits kDefaultLimits{std::size_t{64} << 20, 1.0};
  static constexpr unsigned kChargesPerClockRead = 64;

  // The limits new budgets get (kDefaultLimits unless set). Any thread.
  static Limits limits();
  // Sets them for budgets made from now on; answers the ones they replace. For tests, which keep
  // their fixtures small.
  static Limits setLimits(Limits limits);

  TAGBudget() : TAGBudget(limits()) {}
  explicit TAGBudget(Limits limits);
  TAGBudget(const TAGBudget&) = delete;
  TAGBudget& operator=(const TAGBudget&) = delete;

  // Counts bytes built (0 only looks at the time). False once the budget is spent, and from then
  // on.
  bool spend(std::size_t bytes);
  // Counts what the value holds.
  bool spend(const TAGPValue& value) { return spend(heldBytes(value)); }
  // What was exceeded, once spent: "more than N bytes built" or "more than S s spent".
  const std::optional<std::string>& exhausted() const { return exhausted_; }

  // What a value holds in memory: its encoded size and a message's room for each nested value.
  static std::size_t heldBytes(const TAGPValue& value);

 private:
  const Limits limits_;
  const std::shared_ptr<platform::Clock> clock_;
  const double deadline_;
  std::size_t spent_ = 0;
  unsigned charges_ = 0;
  std::optional<std::string> exhausted_;
};
