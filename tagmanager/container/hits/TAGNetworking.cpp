/*
 * Feeds hits through one running slot: sendURL appends an operation, startNext moves the front one
 * into running_, and its finish callback clears the slot and calls startNext again. The mutex
 * covers queued_ and running_ and is released before an operation starts. Separately, reachability
 * reports set isReachable_, which does not hold the queue back.
 */
#include "tagmanager/container/hits/TAGNetworking.h"

#include "tagmanager/container/hits/TAGDispatchUtil.h"

std::shared_ptr<TAGNetworking> TAGNetworking::create() {
  std::shared_ptr<TAGNetworking> networking(new TAGNetworking());
  networking->reachability_ = TAGNetReachability::initWithHostName(kReachabilityHost);
  std::weak_ptr<TAGNetworking> weak = networking;
  networking->reachability_->setStatusChange([weak](int status) {
    if (auto self = weak.lock())
      self->isReachable_.set(status != TAGNetReachability::kNotReachable);
  });
  networking->reachability_->start();
  return networking;
}

TAGNetworking::~TAGNetworking() {
  if (reachability_) reachability_->stop();
  // Operations still queued or running finish as cancelled, so each completion runs once.
  if (running_) running_->cancel();
  for (const auto& operation : queued_) operation->cancel();
}

platform::net::URLRequest TAGNetworking::requestWithURL(const platform::URL& url) {
  platform::net::URLRequest request(url);
  request.setHTTPMethod("GET");
  request.setValue(TAGDispatchUtil::userAgentString(), "User-Agent");
  return request;
}

std::shared_ptr<TAGNetOperation> TAGNetworking::sendURL(const platform::URL& url,
                                                        TAGNetOperation::Completion completion) {
  auto operation =
      TAGNetOperation::operationWithRequest(requestWithURL(url), std::move(completion));
  addOperation(operation);
  return operation;
}

std::size_t TAGNetworking::operationCount() const {
  std::lock_guard lock(mutex_);
  return queued_.size() + (running_ ? 1 : 0);
}

void TAGNetworking::addOperation(std::shared_ptr<TAGNetOperation> operation) {
  std::weak_ptr<TAGNetworking> weak = weak_from_this();
  // The raw pointer only identifies the operation; a shared one, stored in the operation's own
  // callback, would be a cycle until that callback had run.
  operation->onFinished_ = [weak, finished = operation.get()] {
    auto self = weak.lock();
    // Once the queue is destroyed, its cancelled operations still finish but start nothing
    // further.
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->running_.get() == finished) {
        self->running_.reset();
      } else {
        // An operation cancelled while waiting leaves from wherever it stands in the queue;
        // running_ stays as it is.
        std::erase_if(self->queued_, [&](const auto& queued) { return queued.get() == finished; });
      }
    }
    self->startNext();
  };
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(operation));
  }
  startNext();
}

void TAGNetworking::startNext() {
  std::shared_ptr<TAGNetOperation> next;
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    if (queued_.empty()) return;
    // Claimed under the lock, so two threads calling at once cannot both start an operation.
    next = running_ = queued_.front();
    queued_.pop_front();
  }
  next->start();
}
