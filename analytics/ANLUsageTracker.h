#pragma once

#include <string>
#include <string_view>

// Records which public operations callers used between two hits: each operation with a letter
// appends it to one process-wide string, which the next hit that passes the throttle takes
// (as "&_u"). Operations are named by their selector ("send:", "setDispatchInterval:"); a name
// without a letter records nothing. Thread-safe.
class ANLUsageTracker {
 public:
  static void trackTarget(const void* target, std::string_view action);
  static void trackAction(std::string_view action);
  void trackActionOnInstance(std::string_view action) const { trackTarget(this, action); }

  // "." followed by the letters recorded since the last call, or "" when there are none;
  // starts a new record.
  static std::string getUsageSequence();
};
