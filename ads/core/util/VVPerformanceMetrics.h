#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The battery pair: state (0 not determined, 1 unplugged, 2 charging, 3 full) and level (0.0 to
// 1.0, or -1.0 when it cannot be read).
struct VVDeviceBatteryInfo {
  std::int32_t state = 0;
  float level = -1.0f;
};

struct VVProcessorTime {
  double user = 0;
  double system = 0;
};

// Bytes sent, then bytes received.
struct VVNetworkUsage {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

// Raw figures of the device, read through platform::SystemMetrics::current(). A figure the system
// cannot give answers its fallback (0, none or false), never an error. Any thread, except that
// the battery is read on the main thread only.
class VVPerformanceMetrics {
 public:
  static std::uint32_t coreCount();
  static std::uint64_t freeMemoryCount();
  static std::uint64_t totalMemoryCount();
  static std::uint64_t residentMemoryCount();
  static std::uint64_t virtualMemoryCount();
  // Free bytes of the volume of the documents folder.
  static std::uint64_t freeDiskCount();
  // The fallback pair (0, -1.0) off the main thread, monitoring left alone.
  static VVDeviceBatteryInfo batteryInfo();
  static std::string batteryStateWithDeviceBatteryState(std::int32_t state);
  // The three load averages cut down (floor) to the given number of decimals.
  static std::optional<std::array<double, 3>> loadAvgWithPrecision(int precision);
  // Calls the block with each running, not idle thread's times and fills the ended threads'
  // times; false when a read failed. Both arguments are required.
  static bool getCPUTimeSeconds(const std::function<void(VVProcessorTime)>& threadsBlock,
                                VVProcessorTime* terminatedThreads);
  // Seconds since 1970; false (nothing written) when unknown.
  static bool absoluteStartTime(double* time);
  static bool lastWakeTime(double* time);
  // Sums the link-level interfaces' byte counters.
  static bool getNetworkUsage(VVNetworkUsage* usage);
};
