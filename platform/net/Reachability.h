#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/NetworkLinkMonitor.h"

namespace platform {
class Timer;
}

namespace platform::net {

// Whether a host (or the internet at large) can be reached, from the link state of
// NetworkLinkMonitor::current(). Loopback hosts are always reachable. No packets are sent.
class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  // Posted on the main thread with the Reachability as object when its status changes.
  static inline constexpr const char* kReachabilityChangedNotification =
      "kNetworkReachabilityChangedNotification";
  // Seconds between link checks while the notifier runs.
  static inline constexpr double kPollInterval = 2.0;

  static std::shared_ptr<Reachability> reachabilityWithHostName(std::string host);
  static std::shared_ptr<Reachability> reachabilityForInternetConnection();
  ~Reachability();

  const std::string& host() const { return host_; }
  NetworkStatus currentReachabilityStatus() const;
  bool isReachable() const { return currentReachabilityStatus() != NetworkStatus::NotReachable; }
  bool isReachableViaWiFi() const {
    return currentReachabilityStatus() == NetworkStatus::ReachableViaWiFi;
  }
  bool isReachableViaWWAN() const {
    return currentReachabilityStatus() == NetworkStatus::ReachableViaWWAN;
  }

  // Called on the main thread with the new status.
  void setStatusChangedHandler(std::function<void(NetworkStatus)> handler);
  // Watches the link on the main run loop (every kPollInterval seconds of Clock::current()) and
  // reports changes. Answers false when already running.
  bool startNotifier();
  void stopNotifier();

 private:
  explicit Reachability(std::string host) : host_(std::move(host)) {}
  void check();

  std::string host_;
  // Guards the handler, the timer and the last status.
  mutable std::mutex mutex_;
  std::function<void(NetworkStatus)> handler_;
  std::shared_ptr<Timer> timer_;
  NetworkStatus lastStatus_ = NetworkStatus::NotReachable;
};

}  // namespace platform::net
