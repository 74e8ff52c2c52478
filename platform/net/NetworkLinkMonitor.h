#pragma once

#include <memory>
#include <string_view>

namespace platform::net {

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// Whether the machine has a network link. The process's monitor is the Environment's, else one
// that reads the interfaces of the system; tests install their own.
class NetworkLinkMonitor {
 public:
  virtual ~NetworkLinkMonitor() = default;
  // The best link that is up: a local-area link counts as WiFi, a mobile-broadband one as WWAN.
  virtual NetworkStatus linkStatus() const = 0;

  // Never null.
  static std::shared_ptr<NetworkLinkMonitor> current();

  // "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
  static bool isLoopbackHost(std::string_view host);
};

// Reads link state with getifaddrs: an interface that is up and running, is not loopback and has
// an address. Names of mobile-broadband devices ("wwan", "rmnet", "ppp", "wwp") count as WWAN.
class SystemNetworkLinkMonitor : public NetworkLinkMonitor {
 public:
  NetworkStatus linkStatus() const override;
};

}  // namespace platform::net
