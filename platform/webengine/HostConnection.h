#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "platform/webengine/PageHostWire.h"

namespace platform::webengine {

// The app's end of the socket to its page host (PageHostWire.h): whole frames sent one thread at a
// time, each given wire::kSilenceSeconds at most to go (and never past a deadline), and a reader
// that hands every frame to its taker until the socket closes. Owns the socket; close() ends the
// reader and every send under way, from any thread.
class HostConnection {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HostConnection(int socket) : socket_(socket) {}
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  enum class Sent {
    Sent,
    TooLong,  // longer than any frame may be: nothing was sent, the connection goes on
    Stalled,  // the host took none of it in time
    Closed,   // the connection is closed or broken
  };
  // Sends the writer's frame, or the frame given whole, by `until` at the latest. Any thread.
  Sent send(wire::Writer& writer, Clock::time_point until);
  Sent send(const std::string& frame, Clock::time_point until);

  enum class Ended {
    Closed,      // the socket closed (the host ended, or close() was called)
    Unreadable,  // a frame that cannot be read: too long, or refused by the taker
  };
  // Reads frames, handing each body to `take` (false: it cannot be read), until the connection
  // ends. Reader thread.
  Ended read(const std::function<bool(const std::string&)>& take);

  // Ends the connection both ways: the reader ends, and so does every send. Any thread.
  void close();

 private:
  const int socket_;
  std::atomic<bool> closed_{false};
  std::mutex sending_;
};

}  // namespace platform::webengine
