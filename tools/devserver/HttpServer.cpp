#include "tools/devserver/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "tools/devserver/WorkerPool.h"

// How it works: the library parses requests and writes replies through a Stream; ours reads and
// writes the socket in short polls, so that between two polls it can check the deadline of the
// current phase (headers, body or reply, idle) and whether the server is stopping. The phase moves
// to "body" when the library hands the parsed headers to the pre-routing hook.

namespace devserver {

namespace {

constexpr int kPollSliceMs = 50;
// Writes up to this size are gathered and go out together.
constexpr std::size_t kGatherBytes = 64 * 1024;

void addressOf(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ip.clear();
  port = 0;
  if (rc != 0 || address.ss_family != AF_INET) return;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) ip = text;
  port = ntohs(v4->sin_port);
}

}  // namespace

class HttpServer::ConnectionStream : public httplib::Stream {
 public:
  enum class Phase { Idle, Head, Transfer };

  // The connection keeps the clock it started with: deadlines are set several times a request.
  ConnectionStream(const HttpServer& server, int sock)
      : server_(server), sock_(sock), clock_(platform::Clock::current()) {}

  // Waits for the first byte of the next request; false when the client closed, idled past its
  // deadline or the server is stopping.
  bool awaitRequest() {
    setPhase(Phase::Idle);
    if (begin_ < buffered_ || wait(POLLIN)) return startHead();
    return false;
  }
  void headRead() {
    setPhase(Phase::Transfer);
    bodyDeadline_ = clock_->uptime() + server_.limits_.bodySeconds;
  }
  void closeAfterReply() { closeAfterReply_ = true; }
  bool closingAfterReply() const { return closeAfterReply_; }

  bool is_readable() const override { return begin_ < buffered_ || ready(POLLIN, 0); }
  bool is_writable() const override { return ready(POLLOUT, 0); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == buffered_) {
      // What was written goes out before waiting for the client (an interim "100 Continue").
      if (!flush()) return -1;
      ssize_t n = transfer(POLLIN, [&] { return receive(); });
      if (n <= 0) return n;
    }
    std::size_t n = std::min(size, buffered_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  // Small writes are gathered until flush(), so a reply's header and body share one send.
  ssize_t write(const char* ptr, size_t size) override {
    if (pending_.size() + size > kGatherBytes && !flush()) return -1;
    if (size > kGatherBytes) return send(ptr, size);
    pending_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  // Sends what was gathered; false when the connection failed.
  bool flush() {
    std::size_t sent = 0;
    while (sent < pending_.size()) {
      ssize_t n = send(pending_.data() + sent, pending_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    bool ok = sent == pending_.size();
    pending_.clear();
    return ok;
  }

  // The library asks for both addresses with every request; they are looked up once.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    lookUpAddresses();
    ip = remote_.ip;
    port = remote_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    lookUpAddresses();
    ip = local_.ip;
    port = local_.port;
  }
  socket_t socket() const override { return sock_; }

 private:
  struct Address {
    std::string ip;
    int port = 0;
  };

  void lookUpAddresses() const {
    if (addressesKnown_) return;
    addressOf(sock_, true, remote_.ip, remote_.port);
    addressOf(sock_, false, local_.ip, local_.port);
    addressesKnown_ = true;
  }
  // Fills the empty buffer with what the socket holds, without waiting; the byte count, 0 when
  // the client closed, or -1 with errno set (EAGAIN when nothing came yet).
  ssize_t receive() {
    ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT);
    if (n > 0) {
      begin_ = 0;
      buffered_ = static_cast<std::size_t>(n);
    }
    return n;
  }
  ssize_t send(const char* ptr, size_t size) {
    return transfer(POLLOUT, [&] { return ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
  }
  bool startHead() {
    setPhase(Phase::Head);
    return true;
  }
  // A transfer's deadline moves on with every chunk that goes through.
  void setPhase(Phase phase) {
    phase_ = phase;
    const HttpLimits& limits = server_.limits_;
    double seconds = phase == Phase::Idle   ? limits.idleSeconds
                     : phase == Phase::Head ? limits.headSeconds
                                            : limits.transferSeconds;
    deadline_ = clock_->uptime() + seconds;
  }
  bool ready(short events, int timeoutMs) const {
    pollfd fd{sock_, events, 0};
    return ::poll(&fd, 1, timeoutMs) > 0;
  }
  // Runs a non-blocking receive or send, waiting for the socket whenever it would block; -1 on
  // an error, at the deadline or when stopping.
  template <class Io>
  ssize_t transfer(short events, Io io) {
    for (;;) {
      ssize_t n = io();
      if (n >= 0) {
        if (phase_ == Phase::Transfer) setPhase(Phase::Transfer);
        return n;
      }
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(events)) return -1;
    }
  }
  // Polls in short slices until the socket is ready; false at the deadline (a body's own when
  // waiting for more of it) or when stopping. The time is taken before each poll: a client is cut
  // only after a whole slice begun past its deadline brought nothing, never for bytes that came
  // while this thread was kept from running between its poll and the deadline check.
  bool wait(short events) {
    const bool body = phase_ == Phase::Transfer && events == POLLIN;
    for (;;) {
      if (server_.stopping()) return false;
      const double now = clock_->uptime();
      pollfd fd{sock_, events, 0};
      int rc = ::poll(&fd, 1, kPollSliceMs);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
      if (now >= deadline_ || (body && now >= bodyDeadline_)) return false;
    }
  }

  const HttpServer& server_;
  int sock_;
  const std::shared_ptr<platform::Clock> clock_;
  Phase phase_ = Phase::Idle;
  double deadline_ = 0;
  double bodyDeadline_ = 0;
  bool closeAfterReply_ = false;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t buffered_ = 0;
  std::string pending_;
  mutable bool addressesKnown_ = false;
  mutable Address remote_;
  mutable Address local_;
};

thread_local HttpServer::ConnectionStream* HttpServer::current_ = nullptr;

HttpServer::HttpServer(HttpLimits limits) : limits_(limits) {
  new_task_queue = [max = limits_.maxWorkers] { return new WorkerPool(max); };
  set_tcp_nodelay(true);
  set_payload_max_length(limits_.maxBodyBytes);
  set_keep_alive_max_count(limits_.requestsPerConnection);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (current_) current_->headRead();
    return refuseBody(req, res) ? HandlerResponse::Handled : HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" learns of the refusal before it sends the body.
  set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuseBody(req, res) ? res.status : 100;
  });
}

int HttpServer::bindTo(const std::string& host, int port) {
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return -1;
  // The library listens with a backlog of a handful; a larger one spares clients a SYN retry.
  ::listen(svr_sock_, SOMAXCONN);
  return bound;
}

void HttpServer::acceptEncodedBodies(const std::string& path) { encodedBodyPaths_.insert(path); }

bool HttpServer::stopping() const { return svr_sock_ == INVALID_SOCKET; }

bool HttpServer::refuseBody(const httplib::Request& req, httplib::Response& res) {
  auto refuse = [&](int status) {
    res.status = status;
    res.set_header("Connection", "close");
    if (current_) current_->closeAfterReply();
    return true;
  };
  if (req.has_header("Content-Length")) {
    const std::string declared = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (declared.empty() || ec != std::errc() || end != declared.data() + declared.size())
      return refuse(400);
    if (length > limits_.maxBodyBytes) return refuse(413);
  }
  // The library inflates an encoded body whole before a handler sees it: only paths whose
  // handlers read it through a capped reader take one.
  if (encodedBodyPaths_.count(req.path)) return false;
  for (std::size_t i = 0; i < req.get_header_value_count("Content-Encoding"); ++i) {
    const std::string_view encoding =
        platform::trimmedWhitespace(req.get_header_value("Content-Encoding", i));
    if (!encoding.empty() && !platform::equalsIgnoringASCIICase(encoding, "identity"))
      return refuse(415);
  }
  return false;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ConnectionStream stream(*this, sock);
  current_ = &stream;
  bool ok = true;
  for (std::size_t left = limits_.requestsPerConnection; left > 0 && !stopping(); --left) {
    if (!stream.awaitRequest()) break;
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!stream.flush()) ok = false;
    if (!ok || closed || stream.closingAfterReply()) break;
  }
  current_ = nullptr;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace devserver
