#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Clock.h"
#include "tools/devserver/HttpLimits.h"
#include "tools/devserver/Reception.h"

namespace devserver {

// The HTTP library's server with connections of our own: a connection waits for its request in
// the Reception and holds a worker only from a whole request head (with its body when small) to
// the end of its reply; replies go out without waiting for acknowledgements (TCP_NODELAY), a
// client that sends its headers or body slowly or idles is closed at its deadline, a body
// declared over the limit is answered 413 and its connection closed, a compressed body
// (Content-Encoding other than "identity") is answered 415 before any of it is read unless its
// path reads bodies through a capped reader, a body still to come from the client (chunked, or
// larger than what came with the head) is read by at most half the workers (one more request is
// answered 503 and closed), a header line longer than the library reads is answered 431, the
// byte ranges of a request are answered by the server itself within the reply (merged and
// bounded, so that a reply is never larger than the file and the framing of a few parts, and 416
// "bytes */length" when none lies within it), and stop() ends every connection within a fraction
// of a second, whatever the clients do.
class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(HttpLimits limits);

  // Binds to `host`:`port` (0 picks a free port) with a backlog that holds a burst of clients
  // connecting at once. Answers the port, or -1 (bindError() then says why). A port another
  // socket listens on is refused, never shared.
  int bindTo(const std::string& host, int port);
  // The errno of the last bindTo() that failed (EADDRINUSE for a port in use), 0 when unknown.
  int bindError() const { return bindError_; }

  // Lets compressed bodies through to the handler of `path`, which must read them with a content
  // reader that stops at a size of its own (the library inflates whole bodies otherwise). Before
  // the server starts.
  void acceptEncodedBodies(const std::string& path);

  // Requests whose heads came, waiting for a busy worker; 0 before the server listens. Any thread
  // while the server listens.
  std::size_t requestsWaitingForWorkers() const {
    const Reception* reception = reception_;
    return reception ? reception->requestsWaitingForWorkers() : 0;
  }
  // Connections waiting for their request; 0 before the server listens. Any thread.
  std::size_t connectionsWaitingForRequests() const {
    const Reception* reception = reception_;
    return reception ? reception->connectionsWaitingForRequests() : 0;
  }

 private:
  class ConnectionStream;
  // The stream of the connection this worker thread serves, for the library's hooks.
  static thread_local ConnectionStream* current_;

  // Admits an accepted connection to the reception; on the listen loop's thread.
  bool process_and_close_socket(socket_t sock) override;
  // Serves the request whose head `connection` holds, and the next ones while each comes at once;
  // on a worker. Answers the connection when it stays open to wait for a later request.
  std::optional<WaitingConnection> serve(WaitingConnection connection);
  // Answers 413 (and closes the connection after the reply) when the declared body is too large,
  // 415 when its encoding is one the path does not take, 503 when the body is still to come and
  // bodyReaderLimit() workers read bodies already.
  bool refuseBody(const httplib::Request& req, httplib::Response& res);
  // Answers the byte ranges of a "Range" header within the reply (206 or 416), or leaves it
  // whole.
  void answerRangesOf(const httplib::Request& req, httplib::Response& res,
                      const std::string& header) const;
  // Answers `status` and closes the connection after the reply; true.
  static bool refuse(httplib::Response& res, int status);
  bool stopping() const;
  // Workers that may read a body from the client at once: slow senders hold at most these.
  std::size_t bodyReaderLimit() const { return std::max<std::size_t>(1, limits_.maxWorkers / 2); }

  HttpLimits limits_;
  // The clock of the waits for a request (a request's own body and reply take the clock current
  // when its connection is served).
  std::shared_ptr<platform::Clock> clock_;
  int bindError_ = 0;
  std::set<std::string> encodedBodyPaths_;
  // Workers reading a body from the client now (see bodyReaderLimit).
  mutable std::atomic<std::size_t> bodyReaders_{0};
  // The task queue of the listen loop that runs; set before it listens.
  std::atomic<Reception*> reception_ = nullptr;
};

}  // namespace devserver
