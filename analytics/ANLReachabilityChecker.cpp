/*
 * Follows whether a host can be reached. start() makes a watch through a table of functions, the
 * watch hands its flags to flagsChanged, and that passes them to the checker it received as info.
 * statusForFlags then reduces the flags to a status, and the delegate is called when the status
 * differs from the last one. The default table turns platform statuses into flags, so they take
 * the same path as the flags of a table set by a caller.
 */
#include "analytics/ANLReachabilityChecker.h"

#include <cstdio>

#include "analytics/ANLLog.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/Reachability.h"

namespace {

// The default table's reference: a platform reachability watch and the callback it feeds.
struct Watch {
  std::shared_ptr<platform::net::Reachability> reachability;
  ANLReachabilityApi::Callback callback = nullptr;
  void* info = nullptr;
};

// Produces just the reachable and cellular bits, so the default table does not lead into the
// connection-required branches of statusForFlags. A cellular status gives 0x40002.
std::uint32_t flagsForStatus(platform::net::NetworkStatus status) {
  switch (status) {
    case platform::net::NetworkStatus::ReachableViaWiFi:
      return kANLReachabilityReachable;
    case platform::net::NetworkStatus::ReachableViaWWAN:
      return kANLReachabilityReachable | kANLReachabilityIsWWAN;
    case platform::net::NetworkStatus::NotReachable:
      break;
  }
  return 0;
}

ANLReachabilityApi::Reference platformCreateWithName(const char* host) {
  if (!host || !*host) return nullptr;
  auto* watch = new Watch;
  watch->reachability = platform::net::Reachability::reachabilityWithHostName(host);
  return watch;
}

bool platformSetCallback(ANLReachabilityApi::Reference reference,
                         ANLReachabilityApi::Callback callback, void* info) {
  auto* watch = static_cast<Watch*>(reference);
  watch->callback = callback;
  watch->info = info;
  // The handler keeps the bare watch pointer, so the watch must not be deleted while the handler
  // is installed.
  watch->reachability->setStatusChangedHandler([watch](platform::net::NetworkStatus status) {
    if (watch->callback) watch->callback(watch, flagsForStatus(status), watch->info);
  });
  return true;
}

bool platformScheduleWithRunLoop(ANLReachabilityApi::Reference reference, platform::RunLoop*) {
  return static_cast<Watch*>(reference)->reachability->startNotifier();
}

bool platformUnscheduleFromRunLoop(ANLReachabilityApi::Reference reference, platform::RunLoop*) {
  static_cast<Watch*>(reference)->reachability->stopNotifier();
  return true;
}

void platformRelease(ANLReachabilityApi::Reference reference) {
  auto* watch = static_cast<Watch*>(reference);
  // Other owners may keep the shared reachability object alive, so the handler that points at the
  // watch is removed before the watch is deleted.
  watch->reachability->setStatusChangedHandler(nullptr);
  delete watch;
}

void flagsChanged(ANLReachabilityApi::Reference, std::uint32_t flags, void* info) {
  static_cast<ANLReachabilityChecker*>(info)->reachabilityFlagsChanged(flags);
}

}  // namespace

const ANLReachabilityApi& ANLReachabilityApi::defaultApi() {
  // Built once, at the first call, and kept until the process ends, so checkers can hold a plain
  // pointer to it.
  static const ANLReachabilityApi api{platformCreateWithName, platformSetCallback,
                                      platformScheduleWithRunLoop, platformUnscheduleFromRunLoop,
                                      platformRelease};
  return api;
}

std::unique_ptr<ANLReachabilityChecker> ANLReachabilityChecker::initWithDelegate(
    std::weak_ptr<ANLReachabilityDelegate> delegate, const std::string& host) {
  if (host.empty()) {
    ANLLogError("Invalid host specified.");
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<ANLReachabilityChecker> checker(new ANLReachabilityChecker(host));
  checker->setDelegate(std::move(delegate));
  return checker;
}

// The watch holds this checker as a raw info pointer, so it must be released before the checker is
// gone.
ANLReachabilityChecker::~ANLReachabilityChecker() { stop(); }

bool ANLReachabilityChecker::start() {
  if (reachability_) return true;
  reachability_ = api_->createWithName(host_.c_str());
  if (!reachability_) return false;
  // The callback is set before the watch is scheduled, so the first update already finds it. If
  // either step fails, the watch is released and the reference cleared, and start() can be tried
  // again.
  if (api_->setCallback(reachability_, flagsChanged, this) &&
      api_->scheduleWithRunLoop(reachability_, &platform::RunLoop::main()))
    return true;
  api_->release(reachability_);
  reachability_ = nullptr;
  return false;
}

void ANLReachabilityChecker::stop() {
  if (!reachability_) return;
  // The delegate is not told of this reset. Because of it, the first update after a restart is
  // reported even when it brings the same status as before the stop.
  status_ = kANLReachabilityUnknown;
  api_->unscheduleFromRunLoop(reachability_, &platform::RunLoop::main());
  api_->release(reachability_);
  reachability_ = nullptr;
}

void ANLReachabilityChecker::setReachabilityApi(const ANLReachabilityApi* api) {
  // A reference must be unscheduled and released by the table that created it, so the table cannot
  // change while one exists.
  if (reachability_) {
    ANLLogError("Cannot change reachability API while reachability running; call stop first.");
    return;
  }
  if (api) api_ = api;
}

// A required connection counts as reachable only if it comes up by itself: 0x6 is not reachable,
// 0xE (on traffic) is reachable over WiFi, and 0x1E (the user must step in) is not reachable.
std::int32_t ANLReachabilityChecker::statusForFlags(std::uint32_t flags) {
  if (!(flags & kANLReachabilityReachable)) return kANLNotReachable;
  const std::int32_t candidate =
      (flags & kANLReachabilityIsWWAN) ? kANLReachableViaWWAN : kANLReachableViaWiFi;
  if (!(flags & kANLReachabilityConnectionRequired)) return candidate;
  const bool automatic =
      flags & (kANLReachabilityConnectionOnTraffic | kANLReachabilityConnectionOnDemand);
  if (automatic && !(flags & kANLReachabilityInterventionRequired)) return candidate;
  return kANLNotReachable;
}

void ANLReachabilityChecker::reachabilityFlagsChanged(std::uint32_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "%#08X", flags);
  ANLLogInfo(std::string("Reachability flags update: ") + text);
  const std::int32_t status = statusForFlags(flags);
  if (status == status_) return;
  // Stored before the call, so a delegate that reads reachabilityStatus() sees the new value.
  status_ = status;
  if (auto delegate = delegate_.lock()) delegate->reachabilityStatusChanged(*this, status);
}
