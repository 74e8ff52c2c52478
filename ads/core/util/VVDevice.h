#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ads/core/util/VVPerformanceMetrics.h"

// What the ad SDK knows about the device: identifiers, system name and version, device class,
// and timed battery, memory and disk figures. Facts that never change are read once; battery,
// total memory and free disk are fetched again after 180 s, free memory after 60 s, counted from
// the last fetch made on the main thread (a fetch elsewhere is answered but not remembered).
//
// The class is set up on first use, which must happen on the main thread, as must the first
// read of systemName, isPad and supportsCamera ("NSInternalInconsistencyException" otherwise).
// Other reads may come from any thread.
class VVDevice {
 public:
  // The hardware machine identifier, e.g. "iPhone7,2"; none when it cannot be read (read again
  // next time).
  static std::optional<std::string> machine();
  // The identifier without blanks and slashes; "" when it cannot be read.
  static std::string architecture();
  static std::string model();
  static std::string systemName();
  static std::string systemVersion();
  static bool isPad();
  static bool isRunningOnPadInPhoneEmulator();
  static std::uint32_t coreCount();
  static std::uint32_t deviceModel();
  static bool supportsCamera();
  static VVDeviceBatteryInfo deviceBatteryInfo();
  static std::uint64_t freeMemoryCount();
  static std::uint64_t totalMemoryCount();
  static std::uint64_t freeDiskCount();

  // Compares with the system version; "NSInvalidArgumentException" for a version with an empty
  // or non-digit part. None is never greater.
  static bool systemVersionIsGreaterThanOrEqualTo(const std::optional<std::string>& version);
  static bool systemVersionIsLessThan(const std::optional<std::string>& version);

  static void resetCache();
  // Fills the caches (main thread).
  static void initializeAndCacheValues();
};

// The device class of a machine identifier: 3..9 for phones, 103..105 for pods, 201..208 for
// pads, 900 for the simulator and 999 for anything else.
std::uint32_t VVDeviceClassFromMachine(std::string_view machine);
