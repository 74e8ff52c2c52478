#pragma once

#include <httplib.h>

#include <cstddef>
#include <set>
#include <string>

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

// The HTTP library's server with connections of our own: replies go out without waiting for
// acknowledgements (TCP_NODELAY), a client that sends its headers or body slowly or idles is closed
// at its deadline, a body declared over the limit is answered 413 and its connection closed, a
// compressed body (Content-Encoding other than "identity") is answered 415 before any of it is
// read unless its path reads bodies through a capped reader, and stop() ends every connection
// within a fraction of a second, whatever the clients do.
class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(HttpLimits limits);

  // Binds to `host`:`port` (0 picks a free port) with a backlog that holds a burst of clients
  // connecting at once. Answers the port, or -1.
  int bindTo(const std::string& host, int port);

  // Lets compressed bodies through to the handler of `path`, which must read them with a content
  // reader that stops at a size of its own (the library inflates whole bodies otherwise). Before
  // the server starts.
  void acceptEncodedBodies(const std::string& path);

 private:
  class ConnectionStream;
  // The stream of the connection this worker thread serves, for the library's hooks.
  static thread_local ConnectionStream* current_;

  bool process_and_close_socket(socket_t sock) override;
  // Answers 413 (and closes the connection after the reply) when the declared body is too large,
  // 415 when its encoding is one the path does not take.
  bool refuseBody(const httplib::Request& req, httplib::Response& res);
  bool stopping() const;

  HttpLimits limits_;
  std::set<std::string> encodedBodyPaths_;
};

}  // namespace devserver
