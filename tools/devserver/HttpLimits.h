#pragma once

#include <cstddef>

namespace devserver {

// Time and size limits of one HTTP connection. Times are in seconds of the uptime of the Clock
// current when the connection opened, so tests move them with a fake clock.
struct HttpLimits {
  // From the first byte of a request to the end of its headers.
  double headSeconds = 5;
  // The wait for the next request on a kept-alive connection.
  double idleSeconds = 5;
  // The longest pause while a body is read or a reply is written.
  double transferSeconds = 10;
  // From the end of a request's headers to the last byte of its body, however steadily it comes.
  double bodySeconds = 30;
  std::size_t requestsPerConnection = 1000;
  // Largest request body; a larger declared length is refused before any of the body is read.
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  // Connections served at once; more wait for a free worker.
  std::size_t maxWorkers = 256;
};

}  // namespace devserver
