#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Raw figures of the machine the process runs on: processors, memory, disk, load, processor
// time and network bytes. Each answers none when the system cannot tell. current() is the
// Environment's installed reader (tests install fakes), else the host's own. Thread-safe.
class SystemMetrics {
 public:
  // The address family of link-level interface entries, whose counters the byte totals sum.
  static constexpr int kLinkFamily = 18;

  struct Times {
    double user = 0;
    double system = 0;
  };
  struct ThreadTimes {
    Times times;
    bool idle = false;
  };
  struct InterfaceCounters {
    std::string name;
    int family = 0;
    std::uint32_t bytesSent = 0;
    std::uint32_t bytesReceived = 0;
  };

  virtual ~SystemMetrics() = default;
  static std::shared_ptr<SystemMetrics> current();

  virtual std::optional<std::uint32_t> availableProcessors() const = 0;
  virtual std::optional<std::uint64_t> pageSize() const = 0;
  virtual std::optional<std::uint64_t> freePageCount() const = 0;
  virtual std::optional<std::uint64_t> physicalMemory() const = 0;
  virtual std::optional<std::uint64_t> residentSize() const = 0;
  virtual std::optional<std::uint64_t> virtualSize() const = 0;
  // Free bytes of the volume holding the path.
  virtual std::optional<std::uint64_t> freeDiskSpace(const std::string& path) const = 0;
  // The 1, 5 and 15 minute load averages.
  virtual std::optional<std::array<double, 3>> loadAverages() const = 0;
  // Seconds since 1970.
  virtual std::optional<double> processStartTime() const = 0;
  // Seconds since 1970 of the last wake from sleep; none where the system keeps no such time.
  virtual std::optional<double> lastWakeTime() const = 0;
  // The processor time of the process's ended threads.
  virtual std::optional<Times> terminatedThreadTimes() const = 0;
  // The processor time of each running thread, in thread order.
  virtual std::optional<std::vector<ThreadTimes>> threadTimes() const = 0;
  virtual std::optional<std::vector<InterfaceCounters>> interfaces() const = 0;
};

}  // namespace platform
