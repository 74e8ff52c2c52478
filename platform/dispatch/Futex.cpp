/*
 * Makes the raw Linux futex system calls, which sleep and wake on the address of a 32-bit atomic
 * word.
 */
#include "platform/dispatch/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

namespace platform::futex {

// The kernel reads the word as plain 32-bit memory, so the atomic must add no bytes.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected, double seconds) {
  timespec timeout{};
  if (seconds >= 0) {
    double whole = 0;
    // 1.25 seconds becomes 1 s and 250000000 ns.
    const double fraction = std::modf(seconds, &whole);
    timeout.tv_sec = static_cast<time_t>(whole);
    timeout.tv_nsec = static_cast<long>(fraction * 1e9);
  }
  ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, seconds >= 0 ? &timeout : nullptr,
            nullptr, 0);
}

void wake(const std::atomic<std::uint32_t>& word, int count) {
  ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace platform::futex
