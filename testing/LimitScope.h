#pragma once

#include <cstdint>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"

namespace zvtest {

// A field of the table of limits, for a table of cases that each set one.
using LimitField = std::uint64_t& (*)(platform::Limits&);

// While it lives, the limits in force are the current ones with the field at `value`.
class LimitScope {
 public:
  LimitScope(LimitField field, std::uint64_t value) {
    platform::Limits limits = platform::Limits::current();
    field(limits) = value;
    environment_.setLimits(limits);
  }

 private:
  platform::EnvironmentScope environment_;
};

}  // namespace zvtest
