#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Clock.h"
#include "tools/devserver/HttpLimits.h"
#include "tools/devserver/WorkerPool.h"

namespace devserver {

// A connection between two requests: its socket, what has come of its next request, how many
// more requests it may carry, and since when its request has been with the server (the accept of a
// new connection, the first byte of a kept-alive one's next request; unset before that byte).
struct WaitingConnection {
  int sock = -1;
  std::string received;
  std::size_t requestsLeft = 0;
  std::optional<double> since;
};

// Where connections wait for their next request without holding a worker. One thread polls every
// waiting connection and gathers what comes; a connection goes to a worker once its request is
// whole (its head, and its body when the head declares a plain Content-Length that fits with it
// in HttpLimits::maxHeadBytes; only the head of a larger, chunked or encoded body or one that waits
// for "100 Continue") or has reached maxHeadBytes (for the worker to refuse), and comes back when
// its request was answered and it stays open. A connection is closed when what is gathered has
// not come whole within headSeconds of its first byte, or no byte came within idleSeconds.
// What a new connection sent with its connect is read as it is admitted, so a request that came
// whole never takes a waiting place. At most `maxWaitingConnections` wait at once (fewer when the
// descriptor limit leaves less room beside the workers and the requests waiting for them); one
// more has the connection nearest its deadline answered 503 and closed. At most
// `maxWaitingRequests` whole requests wait for a busy worker; one more is answered 503 at once,
// and so is one no worker took within headSeconds of its arrival (the accept of its connection, or
// its first byte on a kept-alive one), at that time, whether a worker frees up or not: so an
// over-capacity client has its answer within headSeconds of connecting however late the server
// got to its bytes.
//
// It is the server's task queue: the library's listen loop hands it each accepted connection's
// job, which runs at once on that loop's thread and only admits the socket.
class Reception : public httplib::TaskQueue {
 public:
  // Serves the request whose head `connection` holds, on a worker; answers the connection when it
  // stays open for another request, nullopt when the socket was closed.
  using Serve = std::function<std::optional<WaitingConnection>(WaitingConnection connection)>;

  // Deadlines are on `clock`.
  Reception(const HttpLimits& limits, std::shared_ptr<platform::Clock> clock, Serve serve);
  ~Reception() override;

  void enqueue(std::function<void()> job) override { job(); }
  // Closes every waiting connection, then lets the workers finish. Called once, by the listen
  // loop when the server stops.
  void shutdown() override;

  // Takes a connection to wait for its next request; closes it when the reception has stopped.
  // Any thread.
  void admit(WaitingConnection connection);
  // Takes a connection just accepted: its requests' time runs from now. Any thread.
  void admitAccepted(int sock, std::size_t requestsLeft) {
    admit({sock, {}, requestsLeft, clock_->uptime()});
  }

  // Requests waiting for a busy worker. Any thread.
  std::size_t requestsWaitingForWorkers() const { return workers_.waiting(); }
  // Connections waiting for their request, as the reception thread last counted them. Any thread.
  std::size_t connectionsWaitingForRequests() const { return waitingCount_.load(); }

  // `received` holds what a worker needs of the request it starts with.
  static bool holdsRequest(const std::string& received, std::size_t maxHeadBytes);

 private:
  struct Waiting {
    WaitingConnection connection;
    std::multimap<double, int>::iterator due;
    // The bytes to gather, once the head is whole; 0 before.
    std::size_t needed = 0;
  };

  void run();
  void takeAdmitted();
  void receive(int sock);
  // Takes a connection out of the waiting ones and starts it on a worker.
  void handOver(int sock);
  // Queues the connection for a worker; answers 503 and closes it when maxWaitingRequests are
  // waiting for a worker already.
  void start(WaitingConnection connection);
  // Answers 431 (414 when the request line alone fills it) to a waiting connection whose head
  // is too large, or 400 to one that opens a TLS handshake, and closes it.
  void refuseHead(int sock);
  // Answers 503 and closes the connection; any thread.
  static void refuseBusy(int sock);
  // Closes a waiting connection (answered 503 first when `busy`).
  void drop(int sock, bool busy = false);
  void wait(WaitingConnection connection, double deadline);

  const HttpLimits limits_;
  const Serve serve_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::size_t maxWaiting_;
  const int epoll_;
  // Written to wake the thread when connections are admitted or the reception stops.
  const int wake_;
  WorkerPool workers_;
  // Guards admitted_ and stopping_.
  std::mutex mutex_;
  std::vector<WaitingConnection> admitted_;
  bool stopping_ = false;
  // The reception thread's own.
  std::unordered_map<int, Waiting> waiting_;
  std::multimap<double, int> deadlines_;
  std::atomic<std::size_t> waitingCount_{0};
  std::thread thread_;
};

}  // namespace devserver
