#include "testing/HeldPort.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace zvtest {
namespace {

// Whether a socket without port sharing can bind 127.0.0.1:port (as another program would).
bool othersCanBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

bool answers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  auto reply = client.Get("/ping");
  return reply && reply->status == 200;
}

// A held port refuses connections and stays taken for other programs, while a server of this
// process listens on it, stops and starts again on it.
TEST(HeldPortTest, RefusesConnectionsAndLetsThisProcessServeOnItAgain) {
  HeldPort held;
  const int port = held.port();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(answers(port));
  EXPECT_FALSE(othersCanBind(port));
  for (int round = 0; round < 2; ++round) {
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    ASSERT_TRUE(server.bind_to_port("127.0.0.1", port)) << "round " << round;
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    EXPECT_TRUE(answers(port)) << "round " << round;
    server.stop();
    serving.join();
    EXPECT_FALSE(answers(port)) << "round " << round;
    EXPECT_FALSE(othersCanBind(port)) << "round " << round;
  }
}

}  // namespace
}  // namespace zvtest
