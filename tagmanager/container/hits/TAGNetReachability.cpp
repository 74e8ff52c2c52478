/*
 * Turns the platform's link reports for one host into path flags, then into a status that
 * setReachabilityStatus stores and passes on when it changed. One mutex guards the target, the
 * handler and the status; the target is started and stopped, and the handler called, after it is
 * released.
 */
#include "tagmanager/container/hits/TAGNetReachability.h"

using platform::net::NetworkStatus;

std::shared_ptr<TAGNetReachability> TAGNetReachability::initWithHostName(std::string host) {
  return std::shared_ptr<TAGNetReachability>(new TAGNetReachability(std::move(host)));
}

TAGNetReachability::~TAGNetReachability() { stop(); }

int TAGNetReachability::reachabilityStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void TAGNetReachability::setReachabilityStatus(int status) {
  std::function<void(int)> statusChange;
  {
    std::lock_guard lock(mutex_);
    if (status == status_) return;
    status_ = status;
    statusChange = statusChange_;
  }
  // Called on a copy with the mutex free, so the handler may read the status or replace itself
  // without deadlock.
  if (statusChange) statusChange(status);
}

void TAGNetReachability::setStatusChange(std::function<void(int)> statusChange) {
  std::lock_guard lock(mutex_);
  statusChange_ = std::move(statusChange);
}

bool TAGNetReachability::start() {
  std::shared_ptr<platform::net::Reachability> target;
  {
    std::lock_guard lock(mutex_);
    if (target_ || host_.empty()) return false;
    target = target_ = platform::net::Reachability::reachabilityWithHostName(host_);
  }
  // A weak reference keeps the target's handler from holding this object alive.
  std::weak_ptr<TAGNetReachability> weak = weak_from_this();
  target->setStatusChangedHandler([weak](NetworkStatus status) {
    if (auto self = weak.lock())
      self->setReachabilityStatus(statusForFlags(flagsForNetworkStatus(status)));
  });
  if (target->startNotifier()) return true;
  // Clears target_ again, so a later start() is not refused as already watching.
  stop();
  return false;
}

void TAGNetReachability::stop() {
  std::shared_ptr<platform::net::Reachability> target;
  {
    std::lock_guard lock(mutex_);
    target = std::move(target_);
  }
  if (!target) return;
  target->stopNotifier();
  target->setStatusChangedHandler(nullptr);
}

int TAGNetReachability::statusForFlags(std::uint32_t flags) {
  if (!(flags & kFlagReachable)) return kNotReachable;
  int candidate = (flags & kFlagIsWWAN) ? kReachableViaWWAN : kReachableViaWiFi;
  if (!(flags & kFlagConnectionRequired)) return candidate;
  // Example: 0x2 | 0x4 | 0x8 needs a connection that traffic brings up by itself, so the status is
  // 2; adding 0x10 makes it 1.
  bool automatic = flags & (kFlagConnectionOnTraffic | kFlagConnectionOnDemand);
  return automatic && !(flags & kFlagInterventionRequired) ? candidate : kNotReachable;
}

std::uint32_t TAGNetReachability::flagsForNetworkStatus(NetworkStatus status) {
  switch (status) {
    case NetworkStatus::ReachableViaWiFi:
      return kFlagReachable;
    case NetworkStatus::ReachableViaWWAN:
      return kFlagReachable | kFlagIsWWAN;
    case NetworkStatus::NotReachable:
      break;
  }
  return 0;
}
