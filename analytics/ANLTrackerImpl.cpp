/*
 * Turns tracker calls into model changes and queued hits. The public set, get and send record a
 * usage letter, then pass on to their anl_ counterparts, which take the lock and work on the
 * model. A send asks the token bucket, may advance the process-wide screen counter, stores the
 * usage letters in the model and queues a copy with the hit's parameters laid over it.
 */
#include "analytics/ANLTrackerImpl.h"

#include "analytics/ANLDispatchSender.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLLog.h"
#include "platform/foundation/Clock.h"

using platform::Value;
using platform::ValueMap;

std::shared_ptr<ANLTrackerImpl> ANLTrackerImpl::trackerWithDispatcher(
    std::shared_ptr<ANLDispatchSender> dispatcher, std::string name) {
  if (!dispatcher) {
    ANLLogError("initialization failed: dispatcher is required.");
    return nullptr;
  }
  return std::make_shared<ANLTrackerImpl>(std::move(dispatcher), std::move(name));
}

// The model reads dispatcher_, not the parameter, which has been moved from by then. This relies
// on dispatcher_ being declared before model_. A null dispatcher gives the model no store, and it
// makes one in memory.
ANLTrackerImpl::ANLTrackerImpl(std::shared_ptr<ANLDispatchSender> dispatcher, std::string name)
    : dispatcher_(std::move(dispatcher)),
      name_(std::move(name)),
      model_(dispatcher_ ? dispatcher_->clientIdStore() : nullptr) {}

void ANLTrackerImpl::set(const std::string& key, std::optional<std::string> value) {
  usageTracker_.trackActionOnInstance("set:value:");
  anl_set(key, std::move(value));
}

std::optional<std::string> ANLTrackerImpl::get(const std::string& key) {
  usageTracker_.trackActionOnInstance("get:");
  return anl_get(key);
}

void ANLTrackerImpl::send(const ValueMap& parameters) {
  usageTracker_.trackActionOnInstance("send:");
  anl_send(parameters);
}

void ANLTrackerImpl::anl_set(const std::string& key, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  // A missing value is stored as a null Value, not removed, so the key stays in the model and
  // hides a computed value.
  model_.setValue(value ? Value(std::move(*value)) : Value(), key);
}

void ANLTrackerImpl::anl_set(const ValueMap& parameters) {
  std::lock_guard lock(mutex_);
  // One lock spans the loop, so no hit is copied with only some of these parameters.
  for (const auto& [key, value] : parameters) model_.setValue(value, key);
}

std::optional<std::string> ANLTrackerImpl::anl_get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto value = model_.valueForKey(key);
  // Cleared keys and values that are not strings, such as a number, read as absent too.
  if (!value || !value->string()) return std::nullopt;
  return *value->string();
}

void ANLTrackerImpl::anl_send(const ValueMap& parameters) {
  // A hit type that is not a string counts as missing.
  const Value* typeValue = parameters.find(kANLHitType);
  std::string hitType = typeValue ? typeValue->stringOr("") : "";
  if (hitType.empty()) ANLLogWarning("Bad or missing hit type.");

  std::lock_guard lock(mutex_);
  // The bucket is asked last, so exempt hits neither spend a credit nor move lastTrackTime_. A
  // refused hit returns before the usage letters are taken, which leaves them for a later hit.
  if (hitType != "transaction" && hitType != "item" && shouldRateLimit()) {
    ANLLogInfo("Excessive tracking detected and throttled.");
    return;
  }
  // Screen views, and hits of no type at all, advance the screen counter.
  const Value* countedType = parameters.find(kANLHitType);
  // Owns the model's value while countedType points at it.
  std::optional<Value> modelType;
  if (!countedType) {
    modelType = model_.valueForKey(kANLHitType);
    if (modelType) countedType = &*modelType;
  }
  if (!countedType || (countedType->string() && (*countedType->string() == "appview" ||
                                                 *countedType->string() == "screenview"))) {
    // The model computes "&a" only when its dictionary is built, so the counter must move before
    // the hit is queued.
    ANLTrackerModel::willSendScreenView();
  }
  model_.setValue(ANLUsageTracker::getUsageSequence(), kANLUsage);
  dispatcher_->queueModel(model_.copyWithOverride(parameters));
}

bool ANLTrackerImpl::shouldRateLimit() {
  double now = platform::Clock::current()->now().timeIntervalSinceReferenceDate();
  // A time of 0 means no earlier hit, so there is nothing to refill from.
  if (lastTrackTime_ != 0 && trackingCredits_ < kMaxTrackingCredits) {
    double elapsed = now - lastTrackTime_;
    // A clock set back adds no credits.
    if (elapsed > 0) {
      trackingCredits_ += elapsed * kCreditsPerSecond;
      if (trackingCredits_ > kMaxTrackingCredits) trackingCredits_ = kMaxTrackingCredits;
    }
  }
  // Moves for refused hits too, since the elapsed time is already credited and would count twice.
  // From 0 credits, a hit after 1 second finds 0.5 and is refused; one a second later finds 1.0,
  // passes and leaves 0.
  lastTrackTime_ = now;
  if (trackingCredits_ < 1.0) return true;
  trackingCredits_ -= 1.0;
  return false;
}

bool ANLTrackerImpl::allowIDFACollection() const {
  std::lock_guard lock(mutex_);
  return allowIDFACollection_;
}

void ANLTrackerImpl::setAllowIDFACollection(bool allow) {
  std::lock_guard lock(mutex_);
  allowIDFACollection_ = allow;
  // The model holds the setting as well, so the copies queued with hits carry it.
  model_.setAllowIDFACollection(allow);
}

std::shared_ptr<ANLTrackerModel> ANLTrackerImpl::model() const {
  std::lock_guard lock(mutex_);
  return model_.copy();
}

double ANLTrackerImpl::trackingCredits() const {
  std::lock_guard lock(mutex_);
  return trackingCredits_;
}

void ANLTrackerImpl::setTrackingCredits(double credits) {
  std::lock_guard lock(mutex_);
  trackingCredits_ = credits;
}

double ANLTrackerImpl::lastTrackTime() const {
  std::lock_guard lock(mutex_);
  return lastTrackTime_;
}

void ANLTrackerImpl::setLastTrackTime(double seconds) {
  std::lock_guard lock(mutex_);
  lastTrackTime_ = seconds;
}
