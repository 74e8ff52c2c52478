#include "platform/webengine/LocalNetworkProxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Limits.h"
#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/LimitScope.h"
#include "testing/LoopbackServer.h"

namespace platform::webengine {
namespace {

// A client of the proxy: gives the key, asks it for a host (a name, or an IPv4 address as four
// bytes) and answers the proxy's reply code, then talks through the connection.
class ProxyClient {
 public:
  ProxyClient(const LocalNetworkProxy& proxy, std::optional<std::string> key = {})
      : ProxyClient(proxy.port(), key.value_or(proxy.key())) {}
  ProxyClient(std::uint16_t port, std::string key)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)), key_(std::move(key)) {
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(port);
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) == 0;
  }
  ~ProxyClient() { ::close(fd_); }

  // -1: the proxy did not take the client (its key) or answer.
  int ask(const std::string& host, std::uint16_t port) {
    // No key: the plain method offered only.
    std::string request{5, 1, static_cast<char>(key_.empty() ? 0 : 2)};
    if (!connected_ || !exchange(request, 2) || reply_[1] != 2) return -1;
    request = std::string{1, 5} + "pages" + static_cast<char>(key_.size()) + key_;
    if (!exchange(request, 2) || reply_[1] != 0) return -1;
    in_addr numeric{};
    if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
      request = std::string{5, 1, 0, 1} + std::string(reinterpret_cast<char*>(&numeric), 4);
    } else {
      request = std::string{5, 1, 0, 3, static_cast<char>(host.size())} + host;
    }
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    return exchange(request, 10) ? reply_[1] : -1;
  }

  // Sends `text` and answers all that comes back until the other side ends.
  std::string talk(const std::string& text) {
    ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, got);
    return out;
  }

 private:
  bool exchange(const std::string& request, std::size_t answer) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return false;
    }
    reply_.assign(answer, 0);
    std::size_t got = 0;
    while (got < answer) {
      const ssize_t n = ::recv(fd_, reply_.data() + got, answer - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  std::string key_;
  bool connected_ = false;
  std::vector<unsigned char> reply_;
};

TEST(LocalNetworkProxyTest, NamesReachOnlyTheAddressesItCheckedAndAllowed) {
  zvtest::LoopbackServer service;
  service.on("GET", "/collect", zvtest::Reply::text("stored"));
  const auto port = static_cast<std::uint16_t>(service.port());
  // The names as a hostile name server would answer them.
  const std::map<std::string, std::vector<std::string>> names = {
      {"service.test", {"127.0.0.1"}},
      {"own.test", {"127.0.0.1"}},
      {"printer.test", {"192.168.1.9"}},
      {"metadata.test", {"169.254.169.254"}},
      {"v6.test", {"::1"}},
      {"mapped.test", {"::ffff:10.0.0.1"}},
      {"rebinding.test", {"203.0.113.7", "127.0.0.1"}},
  };
  auto proxy = LocalNetworkProxy::start(resolverOf(names));
  ASSERT_TRUE(proxy) << proxy.error().localizedDescription();
  (*proxy)->allow("http://own.test:" + std::to_string(port) + "/ads/");
  (*proxy)->allow("https://127.0.0.1");  // another port

  struct Case {
    std::string host;
    int reply;  // 0 connected, 2 not allowed, 4 no address, -1 the client not taken
    std::optional<std::string> key = std::nullopt;  // the run's key when none
  };
  const Case cases[] = {
      {"service.test", 2}, {"printer.test", 2},   {"metadata.test", 2}, {"v6.test", 2},
      {"mapped.test", 2},  {"rebinding.test", 2}, {"127.0.0.1", 2},     {"nowhere.test", 4},
      {"OWN.test", 0},  // an origin the app loaded, whatever it resolves to
      // Another process of the machine, which was not told the key: not even an allowed origin.
      {"OWN.test", -1, ""},
      {"OWN.test", -1, "0123456789abcdef0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + (c.key ? " keyed \"" + *c.key + "\"" : ""));
    ProxyClient client(**proxy, c.key);
    ASSERT_EQ(client.ask(c.host, port), c.reply);
    if (c.reply == 0) {
      EXPECT_NE(client.talk("GET /collect HTTP/1.0\r\n\r\n").find("stored"), std::string::npos);
    }
  }
  EXPECT_EQ(service.requestCount(), 1u);
}

TEST(LocalNetworkProxyTest, LocalAddressesAreKnownInEveryForm) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"0.0.0.0", true},
      {"10.20.30.40", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.0.1", true},
      {"169.254.169.254", true},
      {"100.64.0.1", true},
      {"100.128.0.1", false},
      {"8.8.8.8", false},
      {"::1", true},
      {"::", true},
      {"fd12::1", true},
      {"fc00::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"2001:db8::1", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"64:ff9b::a00:1", true},
      {"64:ff9b::808:808", false},
  };
  for (const auto& [text, local] : cases) {
    EXPECT_EQ(isLocalNetworkAddress(addressOf(text)), local) << text;
  }
}

// The limits of the engine's helpers are those in force as each starts: set small, as many as it
// allows are taken and one more is not.
TEST(LocalNetworkProxyTest, TheEnginesHelpersHoldToTheLimitsInForce) {
  struct Case {
    const char* name;
    zvtest::LimitField limit;
    // Whether all `n` are taken.
    std::function<bool(std::size_t n)> takes;
  };
  const Case cases[] = {
      // Connections left waiting for their request are held; one more is closed at once.
      {"connections of the proxy",
       [](Limits& l) -> std::uint64_t& { return l.pages.proxyConnections; },
       [](std::size_t n) {
         auto proxy = LocalNetworkProxy::start(resolverOf({}));
         if (!proxy) return false;
         std::vector<std::unique_ptr<ProxyClient>> held;
         for (std::size_t i = 1; i < n; ++i)
           held.push_back(std::make_unique<ProxyClient>(**proxy));
         return ProxyClient(**proxy).ask("nowhere.test", 80) == 4;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::LimitScope limit(c.limit, 2);
    EXPECT_TRUE(c.takes(2));
    EXPECT_FALSE(c.takes(3));
  }
}

}  // namespace
}  // namespace platform::webengine
