/*
 * Answers which kind of network link is up and whether a host name means this machine. Callers get
 * a monitor from current(), where one installed in the Environment goes before the shared system
 * one. The system monitor keeps no state, so each query walks the interface list afresh.
 */
#include "platform/net/NetworkLinkMonitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <string>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Text.h"

namespace platform::net {

namespace {
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
}  // namespace

std::shared_ptr<NetworkLinkMonitor> NetworkLinkMonitor::current() {
  if (auto installed = Environment::get(&Environment::networkLink)) return installed;
  // Never destroyed, like the clock: threads that outlive main() may still ask.
  static auto* system =
      new std::shared_ptr<NetworkLinkMonitor>(std::make_shared<SystemNetworkLinkMonitor>());
  return *system;
}

bool NetworkLinkMonitor::isLoopbackHost(std::string_view host) {
  // inet_pton takes bare addresses, so "[::1]" has to become "::1" first.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string lower = asciiLowercase(host);
  if (lower == "localhost" || lower == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

NetworkStatus SystemNetworkLinkMonitor::linkStatus() const {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return NetworkStatus::NotReachable;
  NetworkStatus best = NetworkStatus::NotReachable;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_name) continue;
    int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    unsigned flags = i->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    std::string_view name = i->ifa_name;
    bool mobile = startsWith(name, "wwan") || startsWith(name, "rmnet") ||
                  startsWith(name, "ppp") || startsWith(name, "wwp");
    // One link that is not mobile settles the answer, so WiFi wins over WWAN in whatever order the
    // interfaces come.
    if (!mobile) {
      best = NetworkStatus::ReachableViaWiFi;
      break;
    }
    best = NetworkStatus::ReachableViaWWAN;
  }
  // The break lands here too, so the list is freed however the loop ends.
  freeifaddrs(list);
  return best;
}

}  // namespace platform::net
