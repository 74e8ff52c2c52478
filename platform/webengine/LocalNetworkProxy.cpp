/*
 * Runs a SOCKS5 proxy on a loopback port that refuses connections to this machine or its network
 * unless their host and port were allowed. start() opens the listener, makes a random key and
 * starts an accept thread; a client within the connection limit gets a detached thread that checks
 * the key, resolves the host, judges its addresses, connects and relays bytes. These threads hold
 * the shared state by shared_ptr, so they may outlive the proxy object, whose destructor joins
 * just the acceptor. allow() may run while clients are served, since a mutex guards its set.
 */
#include "platform/webengine/LocalNetworkProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/dispatch/SignalStack.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLErrors.h"
#include "platform/webengine/LocalNetworkFilter.h"

namespace platform::webengine {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The protocol's username and password method, and the username the engine is told.
constexpr unsigned char kKeyMethod = 2;
// address() writes this name into the proxy's address and keyTaken() compares against it, so both
// must use the same constant.
constexpr const char* kKeyUser = "pages";

// The proxy's answers (the protocol's reply codes).
enum Reply : unsigned char {
  kSucceeded = 0,
  kNotAllowed = 2,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kCommandNotSupported = 7,
  kAddressTypeNotSupported = 8,
};

int millisecondsUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  // Clamped at zero, since poll takes a negative timeout as waiting without end, the opposite of a
  // deadline that has passed.
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Waits for `events` on `fd` until the deadline (-1: none); false when it ran out or failed.
bool waitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    const int wait = deadline == SteadyClock::time_point::max() ? -1 : millisecondsUntil(deadline);
    // Less than a millisecond left is cut to zero and counts as run out.
    if (wait == 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready > 0) return true;
    // An interrupted poll goes round again with the time left worked out anew, so signals do not
    // stretch the deadline.
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Reads exactly `size` bytes; false at the deadline, on an error or when the peer ends early, with
// the bytes read so far left in `data`. The deadline is a point in time, so a peer that sends one
// byte at a time gains nothing by it. A size of zero succeeds at once, as an empty username or
// password needs.
bool readFully(int fd, void* data, std::size_t size, SteadyClock::time_point deadline) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (!waitFor(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeFully(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a peer that has gone an error return here; without it SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool answer(int client, Reply reply) {
  // Version 5, the reply code, a reserved byte, then address type 1 (IPv4) with four address and
  // two port bytes left at zero. The refusals use the same ten bytes as success.
  const unsigned char bytes[] = {5, reply, 0, 1, 0, 0, 0, 0, 0, 0};
  return writeFully(client, bytes, sizeof bytes);
}

// A connection to `address` before the deadline; -1 when none was made.
int connectBefore(const sockaddr_storage& address, SteadyClock::time_point deadline) {
  // Non-blocking, so that connect() returns at once and the waiting is done by waitFor(), which
  // keeps to the deadline.
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const socklen_t length =
      address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    error = errno;
    // The socket turns writable when the attempt ends, whether it worked or not; SO_ERROR tells
    // which. If the deadline passes first, `error` stays EINPROGRESS and the socket is closed
    // below.
    if (error == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  // Back to blocking for relay(): writeFully() takes EAGAIN as a failure, so a full send buffer
  // would otherwise cut the connection.
  if (error != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until both sides have ended.
void relay(int client, int server) {
  const int fds[2] = {client, server};
  bool open[2] = {true, true};
  unsigned char buffer[16384];
  while (open[0] || open[1]) {
    pollfd polled[2];
    // poll skips a negative descriptor. Without this, a side that has ended would report its end
    // on every turn and keep the loop spinning.
    for (int i = 0; i < 2; ++i) polled[i] = {open[i] ? fds[i] : -1, POLLIN, 0};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read as well, so that recv() delivers any remaining bytes and then
      // the end or the error.
      if (!open[i] || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::recv(fds[i], buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) return;
      if (got == 0) {
        // One side's end is passed on as the end of writing to the other, which may still send: a
        // client that has finished its request still gets the whole response.
        open[i] = false;
        ::shutdown(fds[1 - i], SHUT_WR);
      } else if (!writeFully(fds[1 - i], buffer, static_cast<std::size_t>(got))) {
        return;
      }
    }
  }
}

std::string endpoint(const std::string& host, std::uint16_t port) {
  // The one form in which allow() stores and serve() looks up a destination: LocalHost and 3000
  // give localhost:3000. IPv6 hosts come with their brackets.
  return asciiLowercase(host) + ":" + std::to_string(port);
}

bool isLocalIPv4(std::uint32_t address) {
  const unsigned a = address >> 24, b = (address >> 16) & 0xff;
  return a == 127 || a == 0 || a == 10 || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168) || (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

}  // namespace

std::vector<sockaddr_storage> resolveHost(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for stream sockets keeps an address from being listed once for each socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<sockaddr_storage> out;
  // A failed lookup gives an empty list, which serve() answers as host unreachable.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    sockaddr_storage address{};
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(&address, entry->ai_addr, sizeof(sockaddr_in));
      // The lookup was given no service, so the port is filled in here, in network byte order.
      reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      std::memcpy(&address, entry->ai_addr, sizeof(sockaddr_in6));
      reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    } else {
      continue;
    }
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

bool isLocalNetworkAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return isLocalIPv4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
  }
  if (address.ss_family != AF_INET6) return true;  // nothing else is a web address
  const unsigned char* b = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr;
  static const unsigned char kZeros[16] = {};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char kTranslated[12] = {0, 0x64, 0xff, 0x9b};
  if (std::memcmp(b, kZeros, 15) == 0 && b[15] <= 1) return true;  // :: and ::1
  if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kTranslated, 12) == 0) {
    return isLocalIPv4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 |
                       std::uint32_t{b[14]} << 8 | b[15]);
  }
  // Unique local (fc00::/7), link-local (fe80::/10) and the old site-local (fec0::/10).
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0x80) == 0x80);
}

// The state common to the proxy object, the accept thread and the client threads. The resolver,
// descriptors, port and key are set before the acceptor starts and only read while it runs, so
// they need no lock. The resolver is called from several client threads at once and must bear
// that.
struct LocalNetworkProxy::Shared {
  HostResolver resolver;
  int listener = -1;
  int wake = -1;
  std::uint16_t port = 0;
  std::uint64_t maximumConnections = Limits::current().pages.proxyConnections;
  // Raised by the acceptor before a client's thread starts and lowered when that thread is done.
  std::atomic<std::uint64_t> connections{0};
  // The run's key, which only the engine is told (hex).
  std::string key;
  std::thread acceptor;
  std::mutex mutex;  // guards allowed
  std::set<std::string> allowed;

  // The parameter is a host and port made by endpoint(); it hides the member of the same name,
  // which is the run's key.
  bool isAllowed(const std::string& key) {
    std::lock_guard lock(mutex);
    return allowed.count(key) > 0;
  }

  void acceptConnections(const std::shared_ptr<Shared>& self) {
    SignalStack signalStack;
    for (;;) {
      pollfd polled[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
      // After an interrupted poll no events are set, so the loop comes round again.
      if (::poll(polled, 2, -1) < 0 && errno != EINTR) return;
      // Looked at before the listener, so a stop wins over clients still waiting to be accepted.
      if (polled[1].revents) return;
      if (!(polled[0].revents & POLLIN)) continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // fetch_add gives the count before this client: with a maximum of 2, the third sees 2, is
      // closed, and its own count is taken back.
      if (connections.fetch_add(1) >= maximumConnections) {
        --connections;
        ::close(client);
        continue;
      }
      try {
        std::thread([self, client] {
          SignalStack stack;
          // serve() returns from many places and leaves `client` open at each; it is closed once,
          // after the call.
          self->serve(client);
          ::close(client);
          --self->connections;
        }).detach();
      } catch (const std::system_error&) {
        // No thread could be made, so its body will not run, and the count and the socket are
        // given back here.
        --connections;
        ::close(client);
      }
    }
  }

  // Reads the client's username and password, and answers whether they are the run's key: a
  // client without it is told so and let go, with one line.
  bool keyTaken(int client, SteadyClock::time_point deadline) {
    unsigned char version = 0, length = 0;
    std::string user, password;
    // The message is a version byte, then the username and the password, each after its length
    // byte. The chain stops at the first failed read, and the comma expressions size each string
    // before it is filled.
    const bool read = readFully(client, &version, 1, deadline) && version == 1 &&
                      readFully(client, &length, 1, deadline) &&
                      (user.resize(length), readFully(client, user.data(), length, deadline)) &&
                      readFully(client, &length, 1, deadline) &&
                      (password.resize(length),
                       readFully(client, password.data(), length, deadline));
    // Compared in full whatever differs first.
    unsigned char differs = user == kKeyUser && password.size() == key.size() ? 0 : 1;
    for (std::size_t i = 0; i < password.size() && i < key.size(); ++i) {
      differs |= static_cast<unsigned char>(password[i] ^ key[i]);
    }
    // `read` is needed too, since a message that broke off leaves the strings unfilled.
    const bool taken = read && differs == 0;
    // In this exchange a status of 0 means accepted and any other value refused.
    const unsigned char status[] = {1, static_cast<unsigned char>(taken ? 0 : 1)};
    writeFully(client, status, sizeof status);
    if (!taken) Log::warning("page engine: a connection to the pages' proxy without its key was refused");
    return taken;
  }

  // One client's request: the address it asks for, checked, then the bytes both ways.
  void serve(int client) {
    // One deadline for the whole exchange: the reads and the connection attempts below all draw on
    // it. relay() runs without one, so an idle connection may stay open.
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(kConnectSeconds));
    unsigned char greeting[2];
    unsigned char methods[255];
    // The second byte counts the methods that follow; it is 255 at most, which is the size of the
    // array.
    if (!readFully(client, greeting, 2, deadline) || greeting[0] != 5 ||
        !readFully(client, methods, greeting[1], deadline)) {
      return;
    }
    // Only the engine, which the app told the run's key, is served (any user of the machine may
    // reach a loopback port): the username and password method, and nothing else.
    const bool keyed = std::find(methods, methods + greeting[1], kKeyMethod) != methods + greeting[1];
    // 0xff tells the client that none of the methods it offered will do.
    const unsigned char chosen[] = {5, static_cast<unsigned char>(keyed ? kKeyMethod : 0xff)};
    // The order matters: the choice is sent even when it is a refusal, and the key is read only
    // after the client has been told to send it.
    if (!writeFully(client, chosen, sizeof chosen) || !keyed || !keyTaken(client, deadline)) {
      return;
    }

    unsigned char request[4];
    // Version, command, a reserved byte and the address type, which sets how many bytes come next.
    if (!readFully(client, request, 4, deadline) || request[0] != 5) return;
    std::string host;
    sockaddr_storage numeric{};
    bool isNumeric = true;
    if (request[3] == 1) {
      auto& in = reinterpret_cast<sockaddr_in&>(numeric);
      in.sin_family = AF_INET;
      // The bytes arrive in network order, which is how the structure holds them, so nothing is
      // swapped.
      if (!readFully(client, &in.sin_addr, 4, deadline)) return;
      char text[INET_ADDRSTRLEN];
      host = ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    } else if (request[3] == 4) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(numeric);
      in6.sin6_family = AF_INET6;
      if (!readFully(client, &in6.sin6_addr, 16, deadline)) return;
      char text[INET6_ADDRSTRLEN];
      host = std::string("[") + ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text) + "]";
    } else if (request[3] == 3) {
      unsigned char length = 0;
      if (!readFully(client, &length, 1, deadline)) return;
      host.resize(length);
      if (!readFully(client, host.data(), length, deadline)) return;
      host = asciiLowercase(host);
      isNumeric = false;
    } else {
      answer(client, kAddressTypeNotSupported);
      return;
    }
    unsigned char portBytes[2];
    if (!readFully(client, portBytes, 2, deadline)) return;
    // High byte first: 0x1f and 0x90 give 8080.
    const std::uint16_t port = static_cast<std::uint16_t>(portBytes[0] << 8 | portBytes[1]);
    // Checked after the address and port, so the request has been read to its end before the
    // answer goes out.
    if (request[1] != 1) {  // only CONNECT
      answer(client, kCommandNotSupported);
      return;
    }

    std::vector<sockaddr_storage> addresses;
    if (isNumeric) {
      if (numeric.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(numeric).sin_port = htons(port);
      } else {
        reinterpret_cast<sockaddr_in6&>(numeric).sin6_port = htons(port);
      }
      addresses.push_back(numeric);
    } else if (host.find('\0') == std::string::npos) {
      // getaddrinfo reads the name as a C string, so one with a NUL inside would be looked up cut
      // short and differ from the name checked below. Such a name gets no addresses and is
      // answered as unreachable.
      addresses = resolver(host, port);
    }
    if (addresses.empty()) {
      answer(client, kHostUnreachable);
      return;
    }
    if (!isAllowed(endpoint(host, port)) &&
        std::any_of(addresses.begin(), addresses.end(), isLocalNetworkAddress)) {
      Log::warning("page engine: a page's connection to " + host + ":" + std::to_string(port) +
                   " was refused (an address of this machine or its network)");
      answer(client, kNotAllowed);
      return;
    }
    int server = -1;
    for (const auto& address : addresses) {
      // Tried in the resolver's order under the shared deadline, so a slow first address leaves
      // less time for the next.
      server = connectBefore(address, deadline);
      if (server >= 0) break;
    }
    if (server < 0) {
      answer(client, kConnectionRefused);
      return;
    }
    // The client waits for this reply before sending its own bytes, so it must precede the relay.
    if (answer(client, kSucceeded)) relay(client, server);
    ::close(server);
  }
};

Result<std::unique_ptr<LocalNetworkProxy>> LocalNetworkProxy::start(HostResolver resolver) {
  auto shared = std::make_shared<Shared>();
  shared->resolver = std::move(resolver);
  auto fail = [&](const char* what) {
    // Saved first, because the close() calls below may change errno before the message is made.
    const int error = errno;
    if (shared->listener >= 0) ::close(shared->listener);
    if (shared->wake >= 0) ::close(shared->wake);
    return Error::withDescription(
        kURLErrorDomain, kURLErrorUnknown,
        std::string("the pages' proxy cannot ") + what + ": " + std::strerror(error));
  };
  shared->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (shared->listener < 0) return fail("open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at zero, so the system picks a free one, and getsockname() reads back which.
  if (::bind(shared->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(shared->listener, 64) != 0 ||
      ::getsockname(shared->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail("listen on a loopback port");
  }
  shared->port = ntohs(address.sin_port);
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return fail("make its key");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Sixteen random bytes become 32 hex digits, 0xa7 giving a7; these can stand in an address
  // without escaping.
  for (const unsigned char byte : random) {
    shared->key += kHex[byte >> 4];
    shared->key += kHex[byte & 15];
  }
  shared->wake = ::eventfd(0, EFD_CLOEXEC);
  if (shared->wake < 0) return fail("make its wake-up");
  // Started last, since the new thread reads the fields set above without a lock.
  shared->acceptor = std::thread([shared] { shared->acceptConnections(shared); });
  return std::unique_ptr<LocalNetworkProxy>(new LocalNetworkProxy(std::move(shared)));
}

LocalNetworkProxy::LocalNetworkProxy(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

LocalNetworkProxy::~LocalNetworkProxy() {
  const std::uint64_t one = 1;
  // An eventfd takes a write of eight bytes; the non-zero count makes `wake` readable and ends the
  // accept loop.
  [[maybe_unused]] auto written = ::write(shared_->wake, &one, sizeof one);
  // Joined before the descriptors are closed, so the acceptor cannot poll or accept on a number
  // that has since been given to something else.
  shared_->acceptor.join();
  ::close(shared_->listener);
  ::close(shared_->wake);
}

std::string LocalNetworkProxy::address() const {
  return "socks5://" + std::string(kKeyUser) + ":" + shared_->key + "@127.0.0.1:" +
         std::to_string(shared_->port);
}

const std::string& LocalNetworkProxy::key() const { return shared_->key; }

std::uint16_t LocalNetworkProxy::port() const { return shared_->port; }

void LocalNetworkProxy::allow(const std::string& origin) {
  auto web = webOriginOf(origin);
  if (!web) return;
  std::string authority = web->substr(web->find("://") + 3);
  std::uint16_t port = web->rfind("https", 0) == 0 ? 443 : 80;
  const auto colon = authority.rfind(':');
  // A colon with a bracket after it belongs to an IPv6 address: [::1] has no port, [::1]:8080 has
  // one.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const char* end = authority.data() + authority.size();
    // Anything but digits after the colon leaves the origin out of the set.
    if (std::from_chars(authority.data() + colon + 1, end, port).ptr != end) return;
    authority.resize(colon);
  }
  std::lock_guard lock(shared_->mutex);
  shared_->allowed.insert(endpoint(authority, port));
}

}  // namespace platform::webengine
