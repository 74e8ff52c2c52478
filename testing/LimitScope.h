#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"

namespace zvtest {

// A field of the table of limits, for a table of cases that each set one.
using LimitField = std::uint64_t& (*)(platform::Limits&);

// While it lives, the limits in force are the current ones as `change` leaves them (or with the
// field at `value`).
class LimitScope {
 public:
  explicit LimitScope(const std::function<void(platform::Limits&)>& change) {
    platform::Limits limits = platform::Limits::current();
    change(limits);
    environment_.setLimits(limits);
  }
  LimitScope(LimitField field, std::uint64_t value)
      : LimitScope([&](platform::Limits& limits) { field(limits) = value; }) {}

 private:
  platform::EnvironmentScope environment_;
};

}  // namespace zvtest
