/*
 * Reads the configured server's host at each call, using an empty name when the URL has none; only
 * the status NotReachable answers true.
 */
#include "app/api/ZVReachability.h"

#include "app/api/ZVAppConfig.h"
#include "platform/foundation/URL.h"
#include "platform/net/Reachability.h"

bool ZVReachability::serverIsNotReachable() {
  auto url = platform::URL::fromString(ZVAppConfig::serverURL());
  auto reachability =
      platform::net::Reachability::reachabilityWithHostName(url ? url->host().value_or("") : "");
  return reachability->currentReachabilityStatus() == platform::net::NetworkStatus::NotReachable;
}
