/*
 * Polls the link status and turns differences into reports. startNotifier() records a baseline and
 * schedules a repeating timer on the main run loop; a tick that finds a different status calls the
 * handler and then posts the notification. The mutex guards the state only and is free during both
 * reports.
 */
#include "platform/net/Reachability.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform::net {

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(std::string host) {
  return std::shared_ptr<Reachability>(new Reachability(std::move(host)));
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return std::shared_ptr<Reachability>(new Reachability(""));
}

Reachability::~Reachability() { stopNotifier(); }

NetworkStatus Reachability::currentReachabilityStatus() const {
  if (!host_.empty() && NetworkLinkMonitor::isLoopbackHost(host_))
    return NetworkStatus::ReachableViaWiFi;
  return NetworkLinkMonitor::current()->linkStatus();
}

void Reachability::setStatusChangedHandler(std::function<void(NetworkStatus)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool Reachability::startNotifier() {
  std::lock_guard lock(mutex_);
  if (timer_) return false;
  lastStatus_ = currentReachabilityStatus();
  // A weak reference keeps a running timer from holding the object alive, so its destructor can
  // still run and stop the timer.
  std::weak_ptr<Reachability> weak = weak_from_this();
  timer_ = RunLoop::main().scheduleTimer(kPollInterval, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->check();
  });
  return true;
}

void Reachability::stopNotifier() {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
}

void Reachability::check() {
  NetworkStatus status = currentReachabilityStatus();
  std::function<void(NetworkStatus)> handler;
  {
    std::lock_guard lock(mutex_);
    // A stop that came after the status was read leaves timer_ null, and nothing is reported.
    if (!timer_ || status == lastStatus_) return;
    lastStatus_ = status;
    handler = handler_;
  }
  // Called on a copy with the mutex released, so a handler may call stopNotifier() or replace
  // itself without deadlock.
  if (handler) handler(status);
  NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, shared_from_this());
}

}  // namespace platform::net
