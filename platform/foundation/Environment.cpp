/*
 * Holds the one process-wide environment and its lock, undoes a scope's changes when it ends, and
 * looks up environment variables.
 */
#include "platform/foundation/Environment.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/Limits.h"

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
  // Newest first matters when a slot was set twice: after A, B, C the undo steps put back B, then
  // A.
  for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
}

EnvironmentScope& EnvironmentScope::setLimits(const Limits& limits) {
  return set(&Environment::limits,
             std::shared_ptr<const Limits>(std::make_shared<const Limits>(limits.clamped())));
}

std::optional<std::string> environmentVariable(std::string_view name) {
  if (auto variables = Environment::get(&Environment::variables)) {
    auto found = variables->find(std::string(name));
    // An installed map is final: a name it lacks is not looked up in the process.
    if (found == variables->end()) return std::nullopt;
    return found->second;
  }
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
