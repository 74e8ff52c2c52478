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
#include <optional>
#include <string_view>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "tools/devserver/ByteRanges.h"

// How it works: a connection waits for its request in the Reception, which hands it to a worker
// with the request's head read (the worker keeps it for a next request that follows at once). The
// library parses the request and writes the reply through a Stream; ours serves the head from what
// the reception read, then reads and writes the socket in short polls, so that between two polls it
// can check the deadline of the body or reply and whether the server is stopping. The body's
// deadline starts when the library hands the parsed headers to the pre-routing hook.

namespace devserver {

namespace {

constexpr int kPollSliceMs = 50;
constexpr std::size_t kReadBytes = 4096;
// How long a worker waits for the next request of a kept-alive client before the connection goes
// back to the reception: a client that sends it at once saves two hand-overs.
constexpr int kNextRequestGraceMs = 2;
// Writes up to this size are gathered and go out together.
constexpr std::size_t kGatherBytes = 64 * 1024;
// The longest header line, its line end included, that the library reads (it answers a longer
// one with a bare 400); such a request is answered 431 here instead.
constexpr std::size_t kLongestHeaderLine = 8192;
constexpr std::string_view kLineEnd = "\r\n";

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
  // `head` is what the reception read: a whole request head, or as much of one as is taken.
  ConnectionStream(const HttpServer& server, int sock, std::string head)
      : server_(server),
        sock_(sock),
        clock_(platform::Clock::current()),
        received_(std::move(head)) {}

  ~ConnectionStream() override { releaseBodySlot(); }

  // Before each request, whose head is in what was received.
  void startRequest() {
    releaseBodySlot();
    headRead_ = false;
    moveDeadline();
    takeOwnHeaderLines();
  }
  // The request's "Range" header, which the server answers itself (the library never sees it).
  const std::optional<std::string>& range() const { return range_; }
  // Whether the request had a header line longer than the library reads (taken out of the head).
  bool headerLineTooLong() const { return headerLineTooLong_; }

  void headRead() {
    headRead_ = true;
    const double now = clock_->uptime();
    deadline_ = now + server_.limits_.transferSeconds;
    bodyDeadline_ = now + server_.limits_.bodySeconds;
  }
  void closeAfterReply() { closeAfterReply_ = true; }
  // Whether a body of `length` bytes (UINT64_MAX: chunked) can be read: one that came whole with
  // the head always can; one still to come from the client takes one of the server's places for
  // body readers, which this request then holds until the next one starts.
  bool mayReadBody(std::uint64_t length) {
    if (holdsBodySlot_ || length <= received_.size() - begin_) return true;
    std::size_t readers = server_.bodyReaders_.load();
    do {
      if (readers >= server_.bodyReaderLimit()) return false;
    } while (!server_.bodyReaders_.compare_exchange_weak(readers, readers + 1));
    holdsBodySlot_ = true;
    return true;
  }
  bool closingAfterReply() const { return closeAfterReply_; }
  // What came after the request: the start of the next one.
  std::string unread() const { return received_.substr(begin_); }
  // Waits up to `ms` for the rest of what the reception would gather of the next request; true
  // when it came.
  bool nextRequestWithin(int ms) {
    received_.erase(0, begin_);
    begin_ = 0;
    const std::size_t maxHeadBytes = server_.limits_.maxHeadBytes;
    if (!Reception::holdsRequest(received_, maxHeadBytes) && ready(POLLIN, ms)) {
      char chunk[kReadBytes];
      ssize_t n = 1;
      while (n > 0 && received_.size() < maxHeadBytes) {
        n = ::recv(sock_, chunk, std::min(sizeof chunk, maxHeadBytes - received_.size()),
                   MSG_DONTWAIT);
        if (n > 0) received_.append(chunk, static_cast<std::size_t>(n));
      }
    }
    return Reception::holdsRequest(received_, maxHeadBytes);
  }

  bool is_readable() const override { return begin_ < received_.size() || ready(POLLIN, 0); }
  bool is_writable() const override { return ready(POLLOUT, 0); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == received_.size()) {
      // The head is read from what the reception took, never waited for here: one that needs more
      // was longer than a head may be, and the rest of what the client sends is not a request.
      if (!headRead_) {
        closeAfterReply_ = true;
        return 0;
      }
      // What was written goes out before waiting for the client (an interim "100 Continue").
      if (!flush()) return -1;
      ssize_t n = transfer(POLLIN, [&] { return receive(); });
      if (n <= 0) return n;
    }
    std::size_t n = std::min(size, received_.size() - begin_);
    std::memcpy(ptr, received_.data() + begin_, n);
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

  // Takes the lines out of the request's head that the server handles itself, before the library
  // parses it: the "Range" header (its value kept), and header lines longer than the library
  // reads. Only a whole head is looked at (a cut one is the library's to refuse).
  void takeOwnHeaderLines() {
    range_.reset();
    headerLineTooLong_ = false;
    const std::size_t end = received_.find("\r\n\r\n", begin_);
    if (end == std::string::npos) return;
    const std::size_t fields = received_.find(kLineEnd, begin_) + kLineEnd.size();
    std::string kept;
    bool changed = false;
    for (std::size_t at = fields; at < end + kLineEnd.size();) {
      const std::size_t next = received_.find(kLineEnd, at) + kLineEnd.size();
      const std::string_view line(received_.data() + at, next - at - kLineEnd.size());
      const std::size_t colon = line.find(':');
      const bool isRange = colon != std::string_view::npos &&
                           platform::equalsIgnoringASCIICase(line.substr(0, colon), "Range");
      if (next - at > kLongestHeaderLine) {
        headerLineTooLong_ = changed = true;
      } else if (isRange) {
        if (!range_) range_ = std::string(platform::trimmedWhitespace(line.substr(colon + 1)));
        changed = true;
      } else {
        kept.append(line).append(kLineEnd);
      }
      at = next;
    }
    if (changed) received_.replace(fields, end + kLineEnd.size() - fields, kept);
  }

  void lookUpAddresses() const {
    if (addressesKnown_) return;
    addressOf(sock_, true, remote_.ip, remote_.port);
    addressOf(sock_, false, local_.ip, local_.port);
    addressesKnown_ = true;
  }
  // Fills the empty buffer with what the socket holds, without waiting; the byte count, 0 when
  // the client closed, or -1 with errno set (EAGAIN when nothing came yet).
  ssize_t receive() {
    received_.resize(kReadBytes);
    ssize_t n = ::recv(sock_, received_.data(), received_.size(), MSG_DONTWAIT);
    received_.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    begin_ = 0;
    return n;
  }
  ssize_t send(const char* ptr, size_t size) {
    return transfer(POLLOUT, [&] { return ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
  }
  // A transfer's deadline moves on with every chunk that goes through.
  void moveDeadline() { deadline_ = clock_->uptime() + server_.limits_.transferSeconds; }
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
        moveDeadline();
        return n;
      }
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(events)) return -1;
    }
  }
  // Polls in short slices until the socket is ready; false at the deadline (with the body's own
  // when waiting for more of it) or when stopping. The time is taken before each poll: a client is
  // cut only after a whole slice begun past its deadline brought nothing, never for bytes that came
  // while this thread was kept from running between its poll and the deadline check.
  bool wait(short events) {
    const bool body = events == POLLIN;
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

  void releaseBodySlot() {
    if (holdsBodySlot_) --server_.bodyReaders_;
    holdsBodySlot_ = false;
  }

  const HttpServer& server_;
  int sock_;
  bool holdsBodySlot_ = false;
  const std::shared_ptr<platform::Clock> clock_;
  bool headRead_ = false;
  double deadline_ = 0;
  double bodyDeadline_ = 0;
  bool closeAfterReply_ = false;
  std::optional<std::string> range_;
  bool headerLineTooLong_ = false;
  std::string received_;
  std::size_t begin_ = 0;
  std::string pending_;
  mutable bool addressesKnown_ = false;
  mutable Address remote_;
  mutable Address local_;
};

thread_local HttpServer::ConnectionStream* HttpServer::current_ = nullptr;

HttpServer::HttpServer(HttpLimits limits) : limits_(limits), clock_(platform::Clock::current()) {
  new_task_queue = [this] {
    auto* reception =
        new Reception(limits_, clock_, [this](WaitingConnection c) { return serve(std::move(c)); });
    reception_ = reception;
    return reception;
  };
  // Only SO_REUSEADDR, so that a port left in TIME_WAIT can be bound again: the library's default
  // adds SO_REUSEPORT, with which a second server binds a port in use and shares its clients.
  set_socket_options([](socket_t sock) {
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  set_tcp_nodelay(true);
  set_payload_max_length(limits_.maxBodyBytes);
  set_keep_alive_max_count(limits_.requestsPerConnection);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (current_) current_->headRead();
    if (current_ && current_->headerLineTooLong()) {
      refuse(res, 431);
      return HandlerResponse::Handled;
    }
    return refuseBody(req, res) ? HandlerResponse::Handled : HandlerResponse::Unhandled;
  });
  // The byte ranges asked for are answered once the reply's length is known.
  set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (current_ && current_->range()) answerRangesOf(req, res, *current_->range());
  });
  // A client that waits for "100 Continue" learns of the refusal before it sends the body.
  set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuseBody(req, res) ? res.status : 100;
  });
}

int HttpServer::bindTo(const std::string& host, int port) {
  errno = 0;
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    bindError_ = errno;
    return -1;
  }
  // The library listens with a backlog of a handful; a larger one spares clients a SYN retry.
  ::listen(svr_sock_, SOMAXCONN);
  return bound;
}

void HttpServer::acceptEncodedBodies(const std::string& path) { encodedBodyPaths_.insert(path); }

bool HttpServer::stopping() const { return svr_sock_ == INVALID_SOCKET; }

bool HttpServer::refuse(httplib::Response& res, int status) {
  res.status = status;
  res.set_header("Connection", "close");
  if (current_) current_->closeAfterReply();
  return true;
}

bool HttpServer::refuseBody(const httplib::Request& req, httplib::Response& res) {
  auto refuse = [&](int status) { return HttpServer::refuse(res, status); };
  std::uint64_t length = 0;
  if (req.has_header("Content-Length")) {
    const std::string declared = req.get_header_value("Content-Length");
    auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (declared.empty() || ec != std::errc() || end != declared.data() + declared.size())
      return refuse(400);
    if (length > limits_.maxBodyBytes) return refuse(413);
  }
  // The library inflates an encoded body whole before a handler sees it: only paths whose
  // handlers read it through a capped reader take one.
  if (!encodedBodyPaths_.count(req.path)) {
    for (std::size_t i = 0; i < req.get_header_value_count("Content-Encoding"); ++i) {
      // The library answers the value as a copy: the view below is into this one.
      const std::string value = req.get_header_value("Content-Encoding", i);
      const std::string_view encoding = platform::trimmedWhitespace(value);
      if (!encoding.empty() && !platform::equalsIgnoringASCIICase(encoding, "identity"))
        return refuse(415);
    }
  }
  // A body of a transfer coding (chunked) has no length known before it is read.
  if (req.has_header("Transfer-Encoding")) length = UINT64_MAX;
  if (current_ && !current_->mayReadBody(length)) {
    res.set_header("Retry-After", "1");
    return refuse(503);
  }
  return false;
}

void HttpServer::answerRangesOf(const httplib::Request& req, httplib::Response& res,
                                const std::string& header) const {
  // Only a whole reply held in memory is cut; any other is answered whole, as HTTP allows.
  if (req.method != "GET" || res.status != 200 || res.content_provider_) return;
  const std::uint64_t length = res.body.size();
  const RangeAnswer answer = answerRanges(header, length, limits_.maxRanges);
  const auto replace = [&](const char* name, const std::string& value) {
    res.headers.erase(name);
    if (!value.empty()) res.headers.emplace(name, value);
  };
  const std::string size = std::to_string(length);
  const auto span = [&](const std::pair<std::uint64_t, std::uint64_t>& range) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.second) + "/" + size;
  };
  if (answer.kind == RangeAnswer::Kind::Whole) return;
  if (answer.kind == RangeAnswer::Kind::Unsatisfiable) {
    res.status = 416;
    res.body.clear();
    replace("Content-Type", "");
    replace("Content-Range", "bytes */" + size);
  } else if (answer.ranges.size() == 1) {
    const auto& range = answer.ranges.front();
    res.status = 206;
    replace("Content-Range", span(range));
    res.body = res.body.substr(range.first, range.second - range.first + 1);
  } else {
    res.status = 206;
    const std::string type = res.get_header_value("Content-Type");
    const std::string boundary = platform::UUID().UUIDString();
    std::string body;
    for (const auto& range : answer.ranges) {
      body += "--" + boundary + "\r\n";
      if (!type.empty()) body += "Content-Type: " + type + "\r\n";
      body += "Content-Range: " + span(range) + "\r\n\r\n";
      body.append(res.body, range.first, range.second - range.first + 1);
      body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    res.body = std::move(body);
    replace("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  replace("Content-Length", std::to_string(res.body.size()));
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  reception_.load()->admitAccepted(sock, limits_.requestsPerConnection);
  return true;
}

std::optional<WaitingConnection> HttpServer::serve(WaitingConnection connection) {
  ConnectionStream stream(*this, connection.sock, std::move(connection.received));
  current_ = &stream;
  bool open = true;
  while (open && !stopping()) {
    const bool last = connection.requestsLeft <= 1;
    --connection.requestsLeft;
    stream.startRequest();
    bool closed = false;
    bool ok = process_request(stream, last, closed, nullptr);
    ok = stream.flush() && ok;
    open = ok && !closed && !last && !stream.closingAfterReply();
    if (open && !stream.nextRequestWithin(kNextRequestGraceMs)) break;
  }
  current_ = nullptr;
  if (open && !stopping())
    return WaitingConnection{connection.sock, stream.unread(), connection.requestsLeft, {}};
  ::shutdown(connection.sock, SHUT_RDWR);
  ::close(connection.sock);
  return std::nullopt;
}

}  // namespace devserver
