#pragma once

#include <chrono>

namespace zvtest {

// The longest a test waits for something that is to happen: a limit against a hang only, never a
// claim about speed (those are the benchmarks'), so it holds on a machine however busy. A wait
// ends on the event itself, as soon as it comes.
inline constexpr int kHangSeconds = 300;
inline constexpr std::chrono::seconds kHangLimit{kHangSeconds};

// When a wait that starts now must give up.
inline std::chrono::steady_clock::time_point hangDeadline() {
  return std::chrono::steady_clock::now() + kHangLimit;
}

}  // namespace zvtest
