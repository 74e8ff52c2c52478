/*
 * Listens on a loopback port and plays one fixed answer to each connection once its request has
 * arrived whole. The constructor opens the socket and starts an acceptor thread, which gives each
 * accepted connection a thread of its own running serve(). Those threads share the connection
 * list, the recorded heads and the stop flag under one mutex. Destruction raises the flag, shuts
 * the sockets down to wake blocked calls, joins the threads and only then closes the descriptors.
 */
#include "testing/RawAnswerServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <stdexcept>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Compression.h"

namespace zvtest {

std::vector<std::pair<std::string, RawAnswerServer::Shape>> RawAnswerServer::hostileBodies(
    const std::string& statusLine) {
  // Static, so the 64 MiB are compressed on the first call and later calls reuse the result.
  static const std::string bomb =
      platform::Compression::gzip(std::string(64u << 20, '\0'))->toString();
  const std::string head = statusLine + "\r\n";
  // The first two send the same 2 bytes of a declared 100 and differ only in `close`: one
  // connection stays open, the other is shut after "ab".
  return {
      {"a body that never ends", {head + "Content-Length: 100\r\n\r\nab"}},
      {"a body cut", {head + "Content-Length: 100\r\n\r\nab", 0, true}},
      {"a gzip bomb",
       {head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
        "\r\n\r\n" + bomb}},
  };
}

namespace {

// send() may take fewer bytes than offered, so the loop moves on by what was taken. MSG_NOSIGNAL
// turns a peer that has gone into a false return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The declared length of the request's body (0 when none is declared).
std::size_t contentLength(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the match to the start of a header line. The pattern is 17
  // characters long, so the number starts there; stoul skips spaces before it and stops at the
  // line's end.
  const auto at = lower.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

}  // namespace

RawAnswerServer::RawAnswerServer(Shape shape) : shape_(std::move(shape)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one at bind() and getsockname() writes it back
  // into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("raw answer server: no loopback port");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    while (true) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // Flag and lists are handled under one lock: a connection is either listed in time for the
      // destructor to shut it down, or closed here.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        if (connection >= 0) ::close(connection);
        return;
      }
      if (connection < 0) continue;
      connections_.push_back(connection);
      threads_.emplace_back([this, connection] { serve(connection); });
    }
  });
}

RawAnswerServer::~RawAnswerServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  // The acceptor goes first because it alone adds to `threads_` and `connections_`; after this
  // join both lists are final. Closing waits for the serving threads, so no descriptor number is
  // reused while one still reads or writes it.
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  for (int connection : connections_) ::close(connection);
  ::close(listener_);
}

std::string RawAnswerServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawAnswerServer::answeredHeads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawAnswerServer::serve(int connection) {
  std::string received;
  char buffer[64 * 1024];
  std::size_t headEnd = std::string::npos;
  // The 4 is the blank line's "\r\n\r\n": a head of 50 bytes declaring a body of 10 is complete at
  // 64 bytes.
  while (headEnd == std::string::npos ||
         received.size() < headEnd + 4 + contentLength(received.substr(0, headEnd))) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    // A peer that closes early, an error or the destructor's shutdown ends here, with no head
    // recorded and no answer sent.
    if (n <= 0) return;
    received.append(buffer, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos) headEnd = received.find("\r\n\r\n");
  }
  {
    // Recorded before the first answer byte goes out, so a client that has read any of the answer
    // finds its request in answeredHeads().
    std::lock_guard lock(mutex_);
    heads_.push_back(received.substr(0, headEnd));
  }
  bool sent = sendAll(connection, shape_.bytes.data(), shape_.bytes.size());
  const std::string fill(sizeof buffer, 'a');
  // A fill of 150000 bytes goes out as 65536, 65536 and 18928.
  for (std::uint64_t left = shape_.fillBytes; sent && left > 0;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, fill.size()));
    sent = sendAll(connection, fill.data(), piece);
    left -= piece;
  }
  if (sent && !shape_.later.empty()) {
    const auto clock = platform::Clock::current();
    const double due = clock->uptime() + shape_.laterSeconds;
    std::unique_lock lock(mutex_);
    // Waits in steps of 1 ms of real time, because a clock that is moved does not signal
    // `stopped_`; only destruction does.
    while (!stopping_ && clock->uptime() < due)
      stopped_.wait_for(lock, std::chrono::milliseconds(1));
    if (stopping_) return;
    // Released before sending: a send that blocks must not hold the mutex the destructor needs to
    // shut the connection down.
    lock.unlock();
    sendAll(connection, shape_.later.data(), shape_.later.size());
  }
  std::unique_lock lock(mutex_);
  // Only shut down here; the descriptor stays in `connections_` and is closed by the destructor.
  if (shape_.close) {
    ::shutdown(connection, SHUT_RDWR);
    return;
  }
  stopped_.wait(lock, [this] { return stopping_; });
}

}  // namespace zvtest
