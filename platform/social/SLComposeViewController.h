#pragma once

#include <string>
#include <vector>

namespace platform {

// Service types of the system's social compose sheets.
inline constexpr const char* kSLServiceTypeVavezazi = "viz.social.vavezazi";
inline constexpr const char* kSLServiceTypeDevuviv = "viz.social.devuviv";

// The system's compose sheets for social networks. A network's sheet is available only when an
// account for it is set up in the system; this machine has none, so no service type is
// available unless the host (or a test) names it. Thread-safe.
class SLComposeViewController {
 public:
  static bool isAvailableForServiceType(const std::string& serviceType);
  static void setAvailableServiceTypes(std::vector<std::string> serviceTypes);
};

}  // namespace platform
