#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zvtest {

// A loopback HTTP server that answers every request with the same raw bytes, written as given
// (a head that never ends, a head then a cut, interim answers), then keeps the connection open
// without a further byte until it is destroyed, or closes it when `close` says so. For answer
// shapes a well-formed server cannot make. Thread-safe.
class RawAnswerServer {
 public:
  struct Shape {
    std::string bytes;
    // A long run of this byte follows `bytes` (a header line that never ends), in pieces.
    std::uint64_t fillBytes = 0;
    bool close = false;
    // Written once the process clock (the fake one in a test) has moved `laterSeconds` past the
    // bytes above: a head that ends late.
    std::string later = {};
    double laterSeconds = 0;
  };
  // Accepting answers (`statusLine`, e.g. "HTTP/1.1 200 OK") whose body a client decided by the
  // head must not wait for, each named: a body that never ends, a body cut, and a gzip bomb (64 MiB
  // of zeros inflated).
  static std::vector<std::pair<std::string, Shape>> hostileBodies(const std::string& statusLine);

  explicit RawAnswerServer(Shape shape);
  ~RawAnswerServer();
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;

  // "http://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  // The requests' heads as received, one a request, once its answer was written.
  std::vector<std::string> answeredHeads() const;

 private:
  void serve(int connection);

  const Shape shape_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<std::string> heads_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace zvtest
