#include "tools/devserver/Reception.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/foundation/Text.h"

namespace devserver {

namespace {

// The longest the thread sleeps before it looks at the deadlines again.
constexpr int kSliceMs = 50;
constexpr std::size_t kReadBytes = 16 * 1024;
constexpr int kEventsPerWait = 64;
// Descriptors left for the server's own files (database, media) beside its connections.
constexpr std::size_t kOwnDescriptors = 64;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// The value of the first field `name` of a whole request head, nullopt when it has none.
std::optional<std::string_view> fieldOf(std::string_view head, std::string_view name) {
  for (std::size_t at = head.find("\r\n"); at + 2 < head.size();) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        platform::equalsIgnoringASCIICase(line.substr(0, colon), name))
      return platform::trimmedWhitespace(line.substr(colon + 1));
    at = end;
  }
  return std::nullopt;
}

// The bytes of the request that starts `received` that are gathered before a worker takes it: the
// head, with a body of a plain length that fits beside it in `maxHeadBytes`; 0 while the head is
// not whole. Bytes before `from` were looked at for the head's end before.
std::size_t neededBytes(const std::string& received, std::size_t from, std::size_t maxHeadBytes) {
  const std::size_t end = received.find(kHeadEnd, from > 3 ? from - 3 : 0);
  if (end == std::string::npos) return 0;
  const std::string_view head = std::string_view(received).substr(0, end + kHeadEnd.size());
  // A body refused unread, or one whose end only the library finds, is the worker's to read.
  auto length = fieldOf(head, "Content-Length");
  if (!length || fieldOf(head, "Transfer-Encoding") || fieldOf(head, "Expect") ||
      fieldOf(head, "Content-Encoding"))
    return head.size();
  std::size_t bodyBytes = 0;
  auto [last, ec] = std::from_chars(length->data(), length->data() + length->size(), bodyBytes);
  if (ec != std::errc() || last != length->data() + length->size() ||
      bodyBytes > maxHeadBytes - std::min(maxHeadBytes, head.size()))
    return head.size();
  return head.size() + bodyBytes;
}

// A TLS handshake record: a client that speaks TLS to this plain-HTTP server.
bool startsTLSHandshake(const std::string& received) {
  return !received.empty() && received[0] == '\x16';
}

// The waiting connections the descriptor limit has room for beside a connection on every worker
// and on every request waiting for one: so the server never runs out of descriptors to accept
// with (a client left in the listen queue gets no answer at all).
std::size_t waitingBound(const HttpLimits& limits) {
  rlimit files{};
  std::size_t room = limits.maxWaitingConnections;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const std::size_t taken = limits.maxWorkers + limits.maxWaitingRequests + kOwnDescriptors;
    room = files.rlim_cur > taken ? static_cast<std::size_t>(files.rlim_cur) - taken : 1;
  }
  return std::max<std::size_t>(1, std::min(limits.maxWaitingConnections, room));
}

void closeConnection(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

int checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return fd;
}

}  // namespace

Reception::Reception(const HttpLimits& limits, std::shared_ptr<platform::Clock> clock, Serve serve)
    : limits_(limits),
      serve_(std::move(serve)),
      clock_(std::move(clock)),
      maxWaiting_(waitingBound(limits)),
      epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wake_(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")),
      workers_(limits.maxWorkers) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  checked(::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event), "epoll_ctl");
  thread_ = std::thread([this] { run(); });
}

Reception::~Reception() {
  shutdown();
  ::close(epoll_);
  ::close(wake_);
}

void Reception::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  workers_.shutdown();
}

void Reception::admit(WaitingConnection connection) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      admitted_.push_back(std::move(connection));
      connection.sock = -1;
    }
  }
  if (connection.sock >= 0) return closeConnection(connection.sock);
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

bool Reception::holdsRequest(const std::string& received, std::size_t maxHeadBytes) {
  const std::size_t needed = neededBytes(received, 0, maxHeadBytes);
  return received.size() >= maxHeadBytes || (needed > 0 && received.size() >= needed);
}

void Reception::run() {
  epoll_event events[kEventsPerWait];
  for (;;) {
    // The time is taken before the wait: bytes that come during it are read before anyone is
    // closed for a deadline.
    const double now = clock_->uptime();
    const int count = ::epoll_wait(epoll_, events, kEventsPerWait, kSliceMs);
    for (int i = 0; i < count; ++i) {
      if (events[i].data.fd != wake_) {
        receive(events[i].data.fd);
        continue;
      }
      std::uint64_t wakes = 0;
      (void)!::read(wake_, &wakes, sizeof wakes);
      takeAdmitted();
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    while (!deadlines_.empty() && deadlines_.begin()->first <= now)
      drop(deadlines_.begin()->second);
    workers_.expire(now);
    waitingCount_ = waiting_.size();
  }
  takeAdmitted();
  for (auto& [sock, waiting] : waiting_) closeConnection(sock);
  waiting_.clear();
  deadlines_.clear();
}

void Reception::takeAdmitted() {
  std::vector<WaitingConnection> admitted;
  {
    std::lock_guard lock(mutex_);
    admitted.swap(admitted_);
  }
  const double now = clock_->uptime();
  for (auto& connection : admitted) {
    // A kept-alive client may have sent its next request with the last one.
    if (!connection.received.empty() && !connection.since) connection.since = now;
    if (holdsRequest(connection.received, limits_.maxHeadBytes)) {
      start(std::move(connection));
      continue;
    }
    const int sock = connection.sock;
    const double seconds = connection.received.empty() ? limits_.idleSeconds : limits_.headSeconds;
    wait(std::move(connection), now + seconds);
    // What came with the connect is read now rather than after the others' events: a request
    // that came whole goes on at once.
    if (waiting_.count(sock)) receive(sock);
  }
}

void Reception::wait(WaitingConnection connection, double deadline) {
  if (waiting_.size() >= maxWaiting_) drop(deadlines_.begin()->second, true);
  const int sock = connection.sock;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = sock;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &event) != 0) return closeConnection(sock);
  auto& waiting = waiting_[sock];
  waiting.connection = std::move(connection);
  waiting.due = deadlines_.emplace(deadline, sock);
  waiting.needed = neededBytes(waiting.connection.received, 0, limits_.maxHeadBytes);
}

void Reception::receive(int sock) {
  auto found = waiting_.find(sock);
  if (found == waiting_.end()) return;
  Waiting& waiting = found->second;
  std::string& received = waiting.connection.received;
  const bool first = received.empty();
  char chunk[kReadBytes];
  for (;;) {
    const std::size_t had = received.size();
    const ssize_t n =
        ::recv(sock, chunk, std::min(sizeof chunk, limits_.maxHeadBytes - had), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return drop(sock);
    // Held to what came, never past the head limit.
    const std::size_t size = had + static_cast<std::size_t>(n);
    if (received.capacity() < size)
      received.reserve(std::min(limits_.maxHeadBytes, std::max(size, 2 * received.capacity())));
    received.append(chunk, static_cast<std::size_t>(n));
    if (startsTLSHandshake(received)) return refuseHead(sock);
    if (waiting.needed == 0) waiting.needed = neededBytes(received, had, limits_.maxHeadBytes);
    // A head that does not end within the limit, however short its lines, is refused here: the
    // library would only see too many fields and answer a bare 400.
    if (waiting.needed == 0 && received.size() >= limits_.maxHeadBytes) return refuseHead(sock);
    if (received.size() >= limits_.maxHeadBytes ||
        (waiting.needed > 0 && received.size() >= waiting.needed))
      return handOver(sock);
  }
  if (startsTLSHandshake(received)) return refuseHead(sock);
  // The head's time runs from its first byte.
  if (first && !received.empty()) {
    const double now = clock_->uptime();
    if (!waiting.connection.since) waiting.connection.since = now;
    deadlines_.erase(waiting.due);
    waiting.due = deadlines_.emplace(now + limits_.headSeconds, sock);
  }
}

void Reception::handOver(int sock) {
  auto found = waiting_.find(sock);
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
  WaitingConnection connection = std::move(found->second.connection);
  deadlines_.erase(found->second.due);
  waiting_.erase(found);
  start(std::move(connection));
}

void Reception::refuseHead(int sock) {
  auto found = waiting_.find(sock);
  const std::string& received = found->second.connection.received;
  // A client speaking TLS hears at once that this server does not (it would else wait for a
  // head that never comes). The request line alone fills the head: the target is too long; else
  // the fields are.
  const bool lineTooLong = received.find("\r\n") == std::string::npos;
  const std::string_view kTooLarge =
      startsTLSHandshake(received)
          ? "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
      : lineTooLong
          ? "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
          : "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n";
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
  deadlines_.erase(found->second.due);
  waiting_.erase(found);
  (void)!::send(sock, kTooLarge.data(), kTooLarge.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  closeConnection(sock);
}

void Reception::start(WaitingConnection connection) {
  const int sock = connection.sock;
  // Every request has its time to be taken by a worker from its arrival, whether the workers are
  // busy or still starting: one not taken by then is answered 503 at that time.
  const std::optional<double> due =
      (connection.since ? *connection.since : clock_->uptime()) + limits_.headSeconds;
  const bool queued = workers_.enqueue(
      [this, due, connection = std::move(connection)]() mutable {
        // A request that waited for a worker past its time is not served late.
        if (due && clock_->uptime() > *due) return refuseBusy(connection.sock);
        if (auto next = serve_(std::move(connection))) admit(std::move(*next));
      },
      limits_.maxWaitingRequests, due,
      // Answered at its time by the reception's thread, whether a worker frees up or not.
      [sock] { refuseBusy(sock); });
  if (!queued) refuseBusy(sock);
}

void Reception::refuseBusy(int sock) {
  constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  (void)!::send(sock, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  closeConnection(sock);
}

void Reception::drop(int sock, bool busy) {
  auto found = waiting_.find(sock);
  if (found == waiting_.end()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
  deadlines_.erase(found->second.due);
  waiting_.erase(found);
  if (busy) return refuseBusy(sock);
  closeConnection(sock);
}

}  // namespace devserver
