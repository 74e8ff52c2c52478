#pragma once

#include <mutex>
#include <vector>

#include "analytics/ANL.h"
#include "analytics/ANLDispatchSender.h"
#include "analytics/ANLMemoryClientIdStore.h"
#include "analytics/ANLTrackerModel.h"

// A dispatch sender that builds each queued model at once (on the sending thread) and keeps the
// dictionaries, and records the dispatch calls.
class ANLRecordingSender : public ANLDispatchSender {
 public:
  void queueDispatch(platform::ValueMap parameters) override {
    std::lock_guard lock(mutex_);
    hits_.push_back(std::move(parameters));
  }
  void queueModel(std::shared_ptr<ANLTrackerModel> model) override {
    queueDispatch(model->buildDictionary());
  }
  std::shared_ptr<ANLClientIdStore> clientIdStore() const override { return store_; }
  void dispatch() override { dispatchWithCompletionHandler(nullptr); }
  void dispatchWithCompletionHandler(ANLDispatchCompletionHandler handler) override {
    std::lock_guard lock(mutex_);
    ++dispatchCount_;
    if (handler) {
      interval_ = -1.0;
      handler(kANLDispatchNoData);
    }
  }
  double dispatchInterval() const override {
    std::lock_guard lock(mutex_);
    return interval_;
  }
  void setDispatchInterval(double seconds) override {
    std::lock_guard lock(mutex_);
    interval_ = seconds;
  }
  std::string clientId() const override { return store_->clientId(); }

  std::vector<platform::ValueMap> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  // The last hit as a map value (null when none).
  platform::Value lastHit() const {
    std::lock_guard lock(mutex_);
    return hits_.empty() ? platform::Value() : platform::Value(hits_.back());
  }
  int dispatchCount() const {
    std::lock_guard lock(mutex_);
    return dispatchCount_;
  }
  const std::shared_ptr<ANLMemoryClientIdStore>& store() const { return store_; }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::ValueMap> hits_;
  int dispatchCount_ = 0;
  double interval_ = 120.0;
  std::shared_ptr<ANLMemoryClientIdStore> store_ = std::make_shared<ANLMemoryClientIdStore>();
};

// While it lives, the singleton makes recording senders as its dispatcher; the singleton is
// emptied when the scope starts and when it ends.
struct ANLRecordingScope {
  ANLRecordingScope() {
    ANL::setDispatcherFactory([this] {
      sender = std::make_shared<ANLRecordingSender>();
      return sender;
    });
    anl->reset();
  }
  ~ANLRecordingScope() {
    anl->reset();
    ANL::setDispatcherFactory(nullptr);
  }
  ANLRecordingScope(const ANLRecordingScope&) = delete;
  ANLRecordingScope& operator=(const ANLRecordingScope&) = delete;

  // The sender made last (null before the dispatcher is made).
  std::shared_ptr<ANLRecordingSender> sender;
  std::shared_ptr<ANL> anl = ANL::sharedInstance();
};
