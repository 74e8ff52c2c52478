/*
 * Reads the two version strings when the shared instance is first asked for, and later calls get
 * that same instance.
 */
#include "app/api/ARSessionManager.h"

#include "platform/app/Bundle.h"

std::shared_ptr<ARSessionManager> ARSessionManager::shared() {
  static const auto instance = std::make_shared<ARSessionManager>();
  return instance;
}

ARSessionManager::ARSessionManager()
    : appVersion_(platform::Bundle::mainBundle()->shortVersionString()),
      build_(platform::Bundle::mainBundle()->bundleVersion()) {}
