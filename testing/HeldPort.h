#pragma once

namespace zvtest {

// A loopback TCP port this process keeps bound, without listening, for as long as the object
// lives. Connecting to it is refused at once, and no program that binds port 0 or a plain socket
// takes it meanwhile, nor does an outgoing connection. A server can still listen on it, as the
// development server's (SO_REUSEADDR) and the test servers' (SO_REUSEPORT) sockets may bind a port
// no one listens on: so a test can stop a server and start it again on the same port, or point a
// client at a port that is sure to be closed. A port the development server listens on cannot be
// held (that server shares it with no one): hold it once the server has stopped.
//
// A silent one listens instead: the system takes connections and what they send, and nothing ever
// answers, as a server that hangs.
class HeldPort {
 public:
  enum class Kind { Refusing, Silent };
  // Holds `port` (0: a free one the system picks). port() is 0 when it could not be held.
  explicit HeldPort(int port = 0, Kind kind = Kind::Refusing);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zvtest
