/*
 * Runs each connection as a data task of one session that all connections share, with a relay as
 * that session's delegate. start() makes the task, files the connection under the task's
 * identifier and only then resumes it. The relay finds the connection again for each event and
 * passes the event to the connection's own delegate. Completion and cancel() both take the entry
 * out of the relay's map, which drops the reference that keeps a started connection alive.
 */
#include "platform/net/URLConnection.h"

#include <map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLSession.h"

namespace platform::net {

// Hands a shared session's events to the connection of each task.
class URLConnectionRelay : public URLSessionDelegate {
 public:
  static std::shared_ptr<URLConnectionRelay> shared() {
    // The pointer is never deleted, so the relay is not destroyed with the other statics at exit.
    static auto* relay = new std::shared_ptr<URLConnectionRelay>(new URLConnectionRelay());
    return *relay;
  }

  std::shared_ptr<URLSession> session() {
    // Made on first use and not in the constructor, because shared() would then be called again
    // inside its own static initialization.
    std::call_once(once_, [this] {
      session_ = URLSession::sessionWithConfiguration(
          URLSessionConfiguration::defaultSessionConfiguration(), shared(), DispatchQueue::main());
    });
    return session_;
  }

  void add(std::uint64_t task, std::shared_ptr<URLConnection> connection) {
    std::lock_guard lock(mutex_);
    connections_[task] = std::move(connection);
  }
  std::shared_ptr<URLConnection> find(std::uint64_t task, bool remove = false) {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(task);
    if (found == connections_.end()) return nullptr;
    // The copy keeps the connection alive past the erase and lets callers run delegate code
    // without holding mutex_.
    auto connection = found->second;
    if (remove) connections_.erase(found);
    return connection;
  }

  void didReceiveResponse(URLSessionDataTask& task, const HTTPURLResponse& response) override {
    if (auto connection = find(task.taskIdentifier())) {
      if (auto delegate = connection->delegate())
        delegate->didReceiveResponse(*connection, response);
    }
  }
  void didReceiveData(URLSessionDataTask& task, const Data& data) override {
    if (auto connection = find(task.taskIdentifier())) {
      if (auto delegate = connection->delegate()) delegate->didReceiveData(*connection, data);
    }
  }
  void didCompleteWithError(URLSessionTask& task, const OptionalError& error) override {
    auto connection = find(task.taskIdentifier(), true);
    if (!connection) return;
    // Fetched before ended(), which clears it; the other way round no final event would be
    // delivered.
    auto delegate = connection->delegate();
    connection->ended();
    if (!delegate) return;
    if (error) {
      delegate->didFailWithError(*connection, *error);
    } else {
      delegate->didFinishLoading(*connection);
    }
  }

 private:
  std::once_flag once_;
  std::shared_ptr<URLSession> session_;
  // Guards connections_.
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<URLConnection>> connections_;
};

std::shared_ptr<URLConnection> URLConnection::connectionWithRequest(
    URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate, bool startImmediately) {
  std::shared_ptr<URLConnection> connection(
      new URLConnection(std::move(request), std::move(delegate)));
  if (startImmediately) connection->start();
  return connection;
}

void URLConnection::start() {
  auto relay = URLConnectionRelay::shared();
  std::shared_ptr<URLSessionTask> task;
  {
    std::lock_guard lock(mutex_);
    // cancel() clears delegate_, so a cancelled connection can't be started later.
    if (started_ || !delegate_) return;
    started_ = true;
    task_ = relay->session()->dataTaskWithRequest(request_);
    task = task_;
  }
  relay->add(task->taskIdentifier(), shared_from_this());
  task->resume();
}

void URLConnection::cancel() {
  std::shared_ptr<URLSessionTask> task;
  {
    std::lock_guard lock(mutex_);
    delegate_ = nullptr;
    task = std::move(task_);
  }
  if (task) {
    // With the entry gone first, the completion of the cancelled task finds no connection and
    // reports nothing.
    URLConnectionRelay::shared()->find(task->taskIdentifier(), true);
    task->cancel();
  }
}

std::shared_ptr<URLConnectionDelegate> URLConnection::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void URLConnection::ended() {
  std::lock_guard lock(mutex_);
  delegate_ = nullptr;
  task_ = nullptr;
}

}  // namespace platform::net
