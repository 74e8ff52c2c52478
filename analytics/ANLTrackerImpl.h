#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "analytics/ANLTracker.h"
#include "analytics/ANLTrackerModel.h"
#include "analytics/ANLUsageTracker.h"

class ANLDispatchSender;

// The tracker: keeps a parameter model, throttles hits with a token bucket (60 hits at once, then
// one every 2 seconds; "transaction" and "item" hits pass free) and hands each accepted hit to
// the dispatcher as a copy of its model. Thread-safe: one lock guards the model and the bucket.
class ANLTrackerImpl : public ANLTracker {
 public:
  // Null, with an error log, without a dispatcher.
  static std::shared_ptr<ANLTrackerImpl> trackerWithDispatcher(
      std::shared_ptr<ANLDispatchSender> dispatcher, std::string name);
  ANLTrackerImpl(std::shared_ptr<ANLDispatchSender> dispatcher, std::string name);

  void set(const std::string& key, std::optional<std::string> value) override;
  std::optional<std::string> get(const std::string& key) override;
  void send(const platform::ValueMap& parameters) override;
  std::string name() const override { return name_; }
  bool allowIDFACollection() const override;
  void setAllowIDFACollection(bool allow) override;

  // The same without recording a usage letter (for the SDK's own calls).
  void anl_set(const std::string& key, std::optional<std::string> value);
  void anl_set(const platform::ValueMap& parameters);
  std::optional<std::string> anl_get(const std::string& key);
  void anl_send(const platform::ValueMap& parameters);

  // The token bucket: whether this hit must be dropped. Spends a credit otherwise. Call under
  // the tracker's lock (anl_send does).
  bool shouldRateLimit();

  const std::shared_ptr<ANLDispatchSender>& dispatcher() const { return dispatcher_; }
  // A copy of the tracker's model as it stands.
  std::shared_ptr<ANLTrackerModel> model() const;
  double trackingCredits() const;
  void setTrackingCredits(double credits);
  double lastTrackTime() const;
  void setLastTrackTime(double seconds);

  static constexpr double kMaxTrackingCredits = 60.0;
  static constexpr double kCreditsPerSecond = 0.5;

 private:
  // Guards the fields below.
  mutable std::mutex mutex_;
  bool allowIDFACollection_ = false;
  std::shared_ptr<ANLDispatchSender> dispatcher_;
  const std::string name_;
  ANLTrackerModel model_;
  ANLUsageTracker usageTracker_;
  double trackingCredits_ = kMaxTrackingCredits;
  double lastTrackTime_ = 0;
};
