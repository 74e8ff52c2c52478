#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/net/URLSession.h"

namespace platform::net {

// One URL session of a kind whose replies are held to a limit the caller reads from the limits in
// force as it makes a request: made when first asked for, and made anew, with the same
// configuration otherwise, delegate and queue, when asked for under another limit (the session it
// replaces finishes its tasks). Thread-safe.
class LimitedURLSession {
 public:
  explicit LimitedURLSession(URLSessionConfiguration configuration,
                             std::shared_ptr<URLSessionDelegate> delegate = nullptr,
                             QueuePtr delegateQueue = nullptr)
      : configuration_(std::move(configuration)),
        delegate_(std::move(delegate)),
        delegateQueue_(std::move(delegateQueue)) {}

  std::shared_ptr<URLSession> sessionFor(std::uint64_t maximumReplyBytes) {
    std::lock_guard lock(mutex_);
    if (session_ && configuration_.maximumResponseBodyLength == maximumReplyBytes) return session_;
    if (session_) session_->finishTasksAndInvalidate();
    configuration_.maximumResponseBodyLength = maximumReplyBytes;
    session_ = URLSession::sessionWithConfiguration(configuration_, delegate_, delegateQueue_);
    return session_;
  }
  // The queue given (none: each session made has one of its own).
  const QueuePtr& delegateQueue() const { return delegateQueue_; }

 private:
  std::mutex mutex_;
  URLSessionConfiguration configuration_;
  const std::shared_ptr<URLSessionDelegate> delegate_;
  const QueuePtr delegateQueue_;
  std::shared_ptr<URLSession> session_;
};

}  // namespace platform::net
