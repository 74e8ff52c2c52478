/*
 * Answers device and system facts from the shared DeviceFacts object and formats identifiers. The
 * version number and display string both come from the three parts DZDHostGetOSVersion parses,
 * while model and build go through DZDHostSysctlString. Nothing is cached here, so each call asks
 * DeviceFacts again.
 */
#include "kits/core/DZDHost.h"

#include <cstdio>
#include <cstdlib>

#include "kits/core/DZDApplication.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/UUID.h"

std::string DZDGenerateUUIDString() { return platform::UUID().UUIDString(); }

std::string DZDUUIDHexString(const std::uint8_t* bytes) {
  // Two digits for each of 16 bytes, plus the terminating zero.
  char buffer[33];
  DZDHexEncode(bytes, 16, buffer);
  return buffer;
}

DZDOSVersion DZDHostGetOSVersion() {
  std::string text = platform::DeviceFacts::shared().systemVersion();
  long parts[3] = {0, 0, 0};
  std::size_t start = 0;
  for (long& part : parts) {
    if (start > text.size()) break;
    std::size_t dot = text.find('.', start);
    std::string piece =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // "9.3.5" is cut at starts 0, 2 and 4; a piece without leading digits reads as 0.
    part = std::strtol(piece.c_str(), nullptr, 10);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return {parts[0], parts[1], parts[2]};
}

std::uint32_t DZDHostGetOSVersionNumber() {
  // The unsigned cast lets one comparison check both ends: major 3 wraps to a huge offset and
  // gives 0, 9 gives 90000, 10 gives 0.
  auto offset = static_cast<unsigned long>(DZDHostGetOSVersion().major - 4);
  return offset <= 5 ? static_cast<std::uint32_t>(40000 + offset * 10000) : 0;
}

std::string DZDHostGetOSDisplayVersion() {
  DZDOSVersion version = DZDHostGetOSVersion();
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%ld.%ld.%ld", version.major, version.minor, version.patch);
  return buffer;
}

std::optional<std::string> DZDHostGetOSBuildVersion() {
  return DZDHostSysctlString("kern.osversion");
}

std::optional<std::string> DZDHostGetMachineModel() { return DZDHostSysctlString("hw.machine"); }

std::optional<std::string> DZDHostSysctlString(std::string_view name) {
  constexpr std::size_t kBufferSize = 128;
  std::string value;
  auto& facts = platform::DeviceFacts::shared();
  if (name == "hw.machine") {
    value = facts.machine();
  } else if (name == "kern.osversion") {
    value = facts.systemBuild();
  } else {
    return std::nullopt;
  }
  if (value.size() >= kBufferSize) return std::nullopt;
  return value;
}
