#pragma once

// Watches whether a host can be reached and reports changes of its status code: 0 nothing
// reported yet, 1 not reachable, 2 reachable over a non-cellular network, 3 reachable over the
// cellular network. Reports arrive on the main thread; repeated reports of one status are
// reported once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/Reachability.h"

class TAGNetReachability : public std::enable_shared_from_this<TAGNetReachability> {
 public:
  enum Status : int {
    kStatusUnknown = 0,
    kNotReachable = 1,
    kReachableViaWiFi = 2,
    kReachableViaWWAN = 3,
  };
  // Reachability flags of a network path.
  enum Flags : std::uint32_t {
    kFlagReachable = 0x2,
    kFlagConnectionRequired = 0x4,
    kFlagConnectionOnTraffic = 0x8,
    kFlagInterventionRequired = 0x10,
    kFlagConnectionOnDemand = 0x20,
    kFlagIsWWAN = 0x40000,
  };

  static std::shared_ptr<TAGNetReachability> initWithHostName(std::string host);
  ~TAGNetReachability();
  TAGNetReachability(const TAGNetReachability&) = delete;
  TAGNetReachability& operator=(const TAGNetReachability&) = delete;

  const std::string& host() const { return host_; }
  int reachabilityStatus() const;
  // Stores the status and calls the status block when it differs from the stored one.
  void setReachabilityStatus(int status);
  void setStatusChange(std::function<void(int)> statusChange);

  // Starts watching on the main run loop; false when already watching or the host cannot be
  // watched.
  bool start();
  void stop();

  static int statusForFlags(std::uint32_t flags);
  // The flags of a path in the platform's link status.
  static std::uint32_t flagsForNetworkStatus(platform::net::NetworkStatus status);

 private:
  explicit TAGNetReachability(std::string host) : host_(std::move(host)) {}

  const std::string host_;
  // Guards the reachability target, the change handler and the last status.
  mutable std::mutex mutex_;
  std::shared_ptr<platform::net::Reachability> target_;
  std::function<void(int)> statusChange_;
  int status_ = kStatusUnknown;
};
