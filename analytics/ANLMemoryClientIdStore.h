/*
 * Each accessor holds one mutex for its whole call, so a single read or write is atomic, while a
 * read followed by a write, such as raising the change count, is two separate steps that another
 * thread can come between.
 */
#pragma once

#include <mutex>

#include "analytics/ANLClientIdStore.h"
#include "analytics/ANLHitUtil.h"

// A client-id store that keeps its values in memory only: for a model made without the hit
// store, and for tests. Thread-safe.
class ANLMemoryClientIdStore : public ANLClientIdStore {
 public:
  std::string clientId() override {
    std::lock_guard lock(mutex_);
    // The id is made at the first read, under the lock, so two threads asking at once get the same
    // one. Setting an empty id makes the next read generate a fresh one.
    if (clientId_.empty()) clientId_ = ANLHitUtil::generateClientId();
    return clientId_;
  }
  void setClientId(const std::string& clientId) override {
    std::lock_guard lock(mutex_);
    clientId_ = clientId;
  }
  std::optional<std::string> hashedIdfa() override {
    std::lock_guard lock(mutex_);
    return hashedIdfa_;
  }
  void setHashedIdfa(const std::string& hashed) override {
    std::lock_guard lock(mutex_);
    hashedIdfa_ = hashed;
  }
  std::int64_t idfaChangeCount() override {
    std::lock_guard lock(mutex_);
    return idfaChangeCount_;
  }
  void setIdfaChangeCount(std::int64_t count) override {
    std::lock_guard lock(mutex_);
    idfaChangeCount_ = count;
  }
  double lastChangeTimeStamp() override {
    std::lock_guard lock(mutex_);
    return lastChangeTimeStamp_;
  }
  void setLastChangeTimeStamp(double seconds) override {
    std::lock_guard lock(mutex_);
    lastChangeTimeStamp_ = seconds;
  }

 private:
  // Guards the fields below.
  std::mutex mutex_;
  std::string clientId_;
  // Stays without a value until a hash is set, which callers can tell apart from an empty hash.
  std::optional<std::string> hashedIdfa_;
  std::int64_t idfaChangeCount_ = 0;
  double lastChangeTimeStamp_ = 0;
};
