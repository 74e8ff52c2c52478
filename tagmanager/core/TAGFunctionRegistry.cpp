/*
 * Holds the process-wide provider of built-in functions behind a mutex. Readers get a copy, so
 * they can call it after the lock is released, even while another is installed.
 */
#include "tagmanager/core/TAGFunctionRegistry.h"

#include <mutex>

namespace {

std::mutex& registryMutex() {
  // Guards the installed provider.
  static std::mutex mutex;
  return mutex;
}

TAGFunctionRegistry::Provider& provider() {
  static TAGFunctionRegistry::Provider installed;
  return installed;
}

}  // namespace

void TAGFunctionRegistry::install(Provider p) {
  std::lock_guard lock(registryMutex());
  provider() = std::move(p);
}

TAGFunctionRegistry::Provider TAGFunctionRegistry::installed() {
  std::lock_guard lock(registryMutex());
  return provider();
}
