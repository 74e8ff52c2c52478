#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Facts of the device and random identifiers the kits put into their requests and records.

struct DZDOSVersion {
  long major = 0;
  long minor = 0;
  long patch = 0;
};

// A new random UUID in its canonical form (36 characters, upper-case hex and hyphens).
std::string DZDGenerateUUIDString();
// 16 bytes as 32 lower-case hex digits.
std::string DZDUUIDHexString(const std::uint8_t* bytes);

// From the device's system version ("8.1" gives 8, 1, 0).
DZDOSVersion DZDHostGetOSVersion();
// major x 10000 for majors 4 to 9, else 0.
std::uint32_t DZDHostGetOSVersionNumber();
// "%ld.%ld.%ld" of the version.
std::string DZDHostGetOSDisplayVersion();
// The system-control strings "kern.osversion" and "hw.machine".
std::optional<std::string> DZDHostGetOSBuildVersion();
std::optional<std::string> DZDHostGetMachineModel();
// The string value of a system-control name ("hw.machine", "kern.osversion"), or none for a
// name the device does not answer or a value that does not fit 128 bytes.
std::optional<std::string> DZDHostSysctlString(std::string_view name);
