#pragma once

#include <cstddef>

namespace devserver {

// Time and size limits of the server's HTTP connections. Times are in seconds of the uptime of a
// Clock current at the start (of the server for the waits for a request, of a request for its
// body and reply), so tests move them with a fake clock.
struct HttpLimits {
  // From the first byte of a request to the end of its headers.
  double headSeconds = 5;
  // The wait for the first byte of a request, on a new or a kept-alive connection.
  double idleSeconds = 5;
  // Largest request head: the library refuses a longer one from the part that came. A body of a
  // declared length that fits beside the head comes in with it before a worker takes the request.
  std::size_t maxHeadBytes = 64 * 1024;
  // Connections waiting for a request at once, whatever the workers do; one more closes the one
  // nearest its deadline.
  std::size_t maxWaitingConnections = 512;
  // The longest pause while a body is read or a reply is written.
  double transferSeconds = 10;
  // From the end of a request's headers to the last byte of its body, however steadily it comes.
  double bodySeconds = 30;
  std::size_t requestsPerConnection = 1000;
  // Largest request body; a larger declared length is refused before any of the body is read.
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  // Requests served at once; more wait, with their heads read, for a free worker.
  std::size_t maxWorkers = 256;
  // Requests waiting for a free worker at once; one more is answered 503, and so is one no worker
  // took within headSeconds.
  std::size_t maxWaitingRequests = 512;
};

}  // namespace devserver
