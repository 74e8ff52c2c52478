#include "platform/foundation/Environment.h"

#include <mutex>

namespace platform {

// Never destroyed: threads that outlive main() (the global queue's workers) still read it.
std::mutex& Environment::mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

Environment& Environment::installed() {
  static auto* environment = new Environment;
  return *environment;
}

EnvironmentScope::~EnvironmentScope() {
  for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
}

}  // namespace platform
