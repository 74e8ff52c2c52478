#pragma once

#include <cstddef>

#include "platform/foundation/Limits.h"

namespace devserver {

// Time and size limits of the server's HTTP connections. The sizes and counts are those of the
// platform::Limits in force when it is made. Times are in seconds of the uptime of a Clock
// current when the server is made (for the waits for a request) or when a connection is served
// (for its body and reply), so tests move them with a fake clock.
struct HttpLimits {
  // From the first byte of a request to the end of its headers.
  double headSeconds = 5;
  // The wait for the first byte of a request, on a new or a kept-alive connection.
  double idleSeconds = 5;
  // Largest request head: the library refuses a longer one from the part that came. A body of a
  // declared length that fits beside the head comes in with it before a worker takes the request.
  std::size_t maxHeadBytes = platform::Limits::current().devServer.headBytes;
  // The longest pause while a body is read or a reply is written.
  double transferSeconds = 10;
  // From the end of a request's headers to the last byte of its body, however steadily it comes.
  double bodySeconds = 30;
  std::size_t requestsPerConnection = platform::Limits::current().devServer.requestsPerConnection;
  // Largest request body; a larger declared length is refused before any of the body is read.
  std::size_t maxBodyBytes = platform::Limits::current().devServer.bodyBytes;
  // Requests served at once; more wait, with their heads read, for a free worker.
  std::size_t maxWorkers = platform::Limits::current().devServer.workers;
  // Requests waiting for a free worker at once; one more is answered 503, and so is one no worker
  // took within headSeconds.
  std::size_t maxWaitingRequests = platform::Limits::current().devServer.waitingRequests;
  // Connections waiting for a request at once, whatever the workers do; one more closes the one
  // nearest its deadline.
  std::size_t maxWaitingConnections = platform::Limits::current().devServer.waitingConnections;
  // Parts a multipart range reply may have (each costs its framing); a request for more after
  // merging is answered with the whole file.
  std::size_t maxRanges = platform::Limits::current().devServer.ranges;
};

}  // namespace devserver
