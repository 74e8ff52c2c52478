/*
 * Counts bytes and CPU time with atomics and moves once from running to one final state. Whichever
 * thread makes that move first decides the outcome; later attempts change nothing, and add()
 * answers false from then on.
 */
#include "tagmanager/core/TAGLaunchMeter.h"

#include <cmath>

#include "tagmanager/core/TAGLog.h"

bool TAGLaunchMeter::add(std::size_t bytes, double cpuSeconds) {
  if (state_.load() != kRunning) return false;
  // fetch_add returns the old total, so adding the bytes again gives the total as of this call.
  const std::size_t spent = bytes_.fetch_add(bytes) + bytes;
  const auto added = static_cast<std::int64_t>(std::llround(cpuSeconds * 1e9));
  const std::int64_t nanos = cpuNanos_.fetch_add(added) + added;
  // The second test catches a total that wrapped past the largest size_t and came out small.
  if (spent > limits_.bytes || spent < bytes) {
    end(kOverBytes);
  } else if (static_cast<double>(nanos) * 1e-9 > limits_.cpuSeconds) {
    end(kOverCpu);
  }
  // Reads the state again, since another thread may have ended the meter meanwhile.
  return state_.load() == kRunning;
}

void TAGLaunchMeter::cancel(const char* why) {
  const char* none = nullptr;
  // Stored before the state changes, so a reader that sees kCancelled finds the reason.
  cancelReason_.compare_exchange_strong(none, why);
  end(kCancelled);
}

void TAGLaunchMeter::end(State state) {
  int running = kRunning;
  // Only the thread that ended the meter goes on to log, and exhausted() has a value by then.
  if (!state_.compare_exchange_strong(running, state) || state == kCancelled) return;
  // The same container may run out in one launch and not in another (what its tag runs spend
  // depends on the events of the launch): the launch that was cut says so.
  TAGLog::verbose("The tag runs and lookups of " + (owner_.empty() ? "a container" : owner_) +
                  " stop for the rest of this launch: " + *exhausted());
}

std::optional<std::string> TAGLaunchMeter::exhausted() const {
  switch (state_.load()) {
    case kOverBytes:
      return "the container spent more than " + std::to_string(limits_.bytes) +
             " bytes in this launch";
    case kOverCpu: {
      std::string seconds = std::to_string(limits_.cpuSeconds);
      // Trims the six decimals of std::to_string: "2.500000" becomes "2.5", and "10.000000"
      // becomes "10." and then loses its dot.
      seconds.erase(seconds.find_last_not_of('0') + 1);
      if (seconds.back() == '.') seconds.pop_back();
      return "the container spent more than " + seconds + " s of CPU in this launch";
    }
    case kCancelled: {
      const char* why = cancelReason_.load();
      return std::string(why ? why : kClosed);
    }
    default:
      return std::nullopt;
  }
}
