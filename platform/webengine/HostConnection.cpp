/*
 * Moves whole frames over a stream socket between threads of this process and a peer. Senders take
 * turns on one mutex and push bytes without blocking, polling for room until a deadline, while a
 * reader loop gathers received bytes into frames and hands each body to a callback. close() sets a
 * flag and shuts the socket down, which wakes both sides; the descriptor stays open until the
 * destructor, so those calls must have returned by then.
 */
#include "platform/webengine/HostConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

namespace platform::webengine {

HostConnection::~HostConnection() {
  if (socket_ >= 0) ::close(socket_);
}

HostConnection::Sent HostConnection::send(wire::Writer& writer, Clock::time_point until) {
  const std::string& frame = writer.frame();
  return writer.tooLong() ? Sent::TooLong : send(frame, until);
}

HostConnection::Sent HostConnection::send(const std::string& frame, Clock::time_point until) {
  std::lock_guard lock(sending_);
  // Capped once the lock is held, so waiting behind another sender uses up the caller's deadline
  // but not the silence allowance.
  until = std::min(until, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(wire::kSilenceSeconds)));
  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (closed_) return Sent::Closed;
    const ssize_t n =
        ::send(socket_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const double left = std::chrono::duration<double>(until - Clock::now()).count();
      pollfd writable{socket_, POLLOUT, 0};
      // Rounded up, so 0.3 ms left waits 1 ms instead of spinning on a zero timeout.
      if (left > 0 && ::poll(&writable, 1, static_cast<int>(std::ceil(left * 1000))) >= 0) {
        continue;
      }
      return Sent::Stalled;
    }
    return Sent::Closed;
  }
  return Sent::Sent;
}

HostConnection::Ended HostConnection::read(const std::function<bool(const std::string&)>& take) {
  wire::FrameBuffer incoming;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Ended::Closed;
    incoming.append(buffer.data(), static_cast<std::size_t>(n));
    bool unreadable = false;
    while (auto body = incoming.next(unreadable)) {
      if (!take(*body)) return Ended::Unreadable;
    }
    if (unreadable) return Ended::Unreadable;
  }
}

void HostConnection::close() {
  // Set before the shutdown, so a sender woken by it finds the flag.
  closed_ = true;
  ::shutdown(socket_, SHUT_RDWR);
}

}  // namespace platform::webengine
