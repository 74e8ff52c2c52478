#pragma once

// The tag manager's serial GET queue for hits: one request at a time, in the order sent, each
// with the tag manager's User-Agent; replies are handled on the hit thread. A reachability
// watcher keeps isReachable up to date (reachable until its first report).

#include <deque>
#include <memory>
#include <mutex>

#include "platform/foundation/Observable.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "tagmanager/container/hits/TAGNetOperation.h"
#include "tagmanager/container/hits/TAGNetReachability.h"

class TAGNetworking : public std::enable_shared_from_this<TAGNetworking> {
 public:
  // Watched for reachability only; nothing is sent there.
  static constexpr const char* kReachabilityHost = "tagmanager.zorvik.app";

  static std::shared_ptr<TAGNetworking> create();
  ~TAGNetworking();
  TAGNetworking(const TAGNetworking&) = delete;
  TAGNetworking& operator=(const TAGNetworking&) = delete;

  // Changes arrive on the thread of the reachability report (the main thread).
  platform::Observable<bool>& isReachable() { return isReachable_; }
  const std::shared_ptr<TAGNetReachability>& reachability() const { return reachability_; }

  // Queues a GET for the URL; the completion runs on the hit thread when the operation finishes.
  // Releasing the queue cancels what it still holds.
  std::shared_ptr<TAGNetOperation> sendURL(const platform::URL& url,
                                           TAGNetOperation::Completion completion);
  // GET, the tag manager's User-Agent, no body.
  static platform::net::URLRequest requestWithURL(const platform::URL& url);
  // Operations queued or running.
  std::size_t operationCount() const;

 private:
  TAGNetworking() = default;
  void addOperation(std::shared_ptr<TAGNetOperation> operation);
  // Starts the next queued operation when none is running.
  void startNext();

  platform::Observable<bool> isReachable_{true};
  std::shared_ptr<TAGNetReachability> reachability_;
  // Guards the queued and running operations.
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<TAGNetOperation>> queued_;
  std::shared_ptr<TAGNetOperation> running_;
};
