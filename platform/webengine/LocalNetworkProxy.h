#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace platform::webengine {

// The addresses a host name stands for, with the port to reach them on ({} when it does not
// resolve).
using HostResolver =
    std::function<std::vector<sockaddr_storage>(const std::string& host, std::uint16_t port)>;

// The system's resolver.
std::vector<sockaddr_storage> resolveHost(const std::string& host, std::uint16_t port);

// Whether an address is loopback, link-local, private or unspecified (IPv4, IPv6 and IPv4 in
// IPv6).
bool isLocalNetworkAddress(const sockaddr_storage& address);

// A SOCKS5 proxy on a loopback port of this process, through which the engine's network process
// makes every connection of the pages. It serves only a client that gives the run's key (a random
// password made as it starts, which only the engine is told), so no other process of the machine
// relays through it. It resolves a host name once, here; a name with a
// loopback, link-local or private address is refused, as is such an address given as a number,
// unless its host and port are those of an origin allowed (one the app loaded pages from), and a
// connection goes to the very address that was checked, so a name cannot answer the check with
// one address and the connection with another. Each connection runs on a thread of its own (at
// most Limits::current().pages.proxyConnections at once, as the proxy starts); the proxy lives
// with the process.
class LocalNetworkProxy {
 public:
  // The longest wait for a client's request and for a server to take the connection.
  static constexpr double kConnectSeconds = 10;

  static Result<std::unique_ptr<LocalNetworkProxy>> start(HostResolver resolver = resolveHost);
  ~LocalNetworkProxy();
  LocalNetworkProxy(const LocalNetworkProxy&) = delete;
  LocalNetworkProxy& operator=(const LocalNetworkProxy&) = delete;

  // "socks5://pages:<key>@127.0.0.1:<port>".
  std::string address() const;
  std::uint16_t port() const;
  // The password a client gives (username "pages").
  const std::string& key() const;

  // Lets connections reach the host and port of a web origin ("http://127.0.0.1:8765") whatever
  // its addresses. Any thread.
  void allow(const std::string& origin);

  struct Shared;

 private:
  explicit LocalNetworkProxy(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::webengine
