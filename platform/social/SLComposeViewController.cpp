/*
 * Answers whether a service type is in one process-wide list, which starts empty and is replaced
 * whole by each set.
 */
#include "platform/social/SLComposeViewController.h"

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

// Guards the available service types.
std::mutex availableMutex;
// Callers hold availableMutex for as long as they use the returned reference, since it points at
// the shared vector itself.
std::vector<std::string>& available() {
  static std::vector<std::string> types;
  return types;
}

}  // namespace

bool SLComposeViewController::isAvailableForServiceType(const std::string& serviceType) {
  std::lock_guard lock(availableMutex);
  const auto& types = available();
  return std::find(types.begin(), types.end(), serviceType) != types.end();
}

void SLComposeViewController::setAvailableServiceTypes(std::vector<std::string> serviceTypes) {
  std::lock_guard lock(availableMutex);
  available() = std::move(serviceTypes);
}

}  // namespace platform
