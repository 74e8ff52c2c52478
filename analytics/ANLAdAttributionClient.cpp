/*
 * Keeps the process-wide client behind a mutex. Callers get their own shared pointer, so a client
 * replaced meanwhile lives until they let go of it.
 */
#include "analytics/ANLAdAttributionClient.h"

#include <mutex>

namespace {
// Guards gClient.
std::mutex gClientMutex;
std::shared_ptr<ANLAdAttributionClient> gClient;
}  // namespace

std::shared_ptr<ANLAdAttributionClient> ANLAdAttributionClient::sharedClient() {
  std::lock_guard lock(gClientMutex);
  return gClient;
}

void ANLAdAttributionClient::setSharedClient(std::shared_ptr<ANLAdAttributionClient> client) {
  std::lock_guard lock(gClientMutex);
  gClient = std::move(client);
}
