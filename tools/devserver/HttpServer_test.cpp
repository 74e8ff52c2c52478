#include "tools/devserver/HttpServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"

namespace devserver {
namespace {

// A connection of our own, to send exactly the bytes a test needs.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // A server that never answers fails the test instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the server closes; nullopt when the wait ran out first.
  std::optional<std::string> readToEnd() {
    std::string all;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return all;
      if (n < 0) return std::nullopt;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // True once the server closed or reset the connection (after whatever it answered), waiting up
  // to `ms` for each read.
  bool closedWithin(int ms) {
    char buffer[4096];
    for (;;) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, ms) <= 0) return false;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return n == 0 || errno != EAGAIN;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::FakeClock>();
    environment_.setClock(clock_);
    limits_.maxBodyBytes = 1024;
    server_ = std::make_unique<HttpServer>(limits_);
    server_->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_->Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    // Takes compressed bodies, read up to a size of its own.
    server_->acceptEncodedBodies("/capped");
    server_->Post("/capped", [](const httplib::Request&, httplib::Response& res,
                                const httplib::ContentReader& reader) {
      std::size_t size = 0;
      const bool read =
          reader([&](const char*, std::size_t length) { return (size += length) <= 4096; });
      res.status = read ? 200 : 413;
    });
    port_ = server_->bindTo("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<platform::FakeClock> clock_;
  platform::EnvironmentScope environment_;
  HttpLimits limits_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(HttpServerTest, SlowHeadersAreClosedAtTheirDeadlineWhileOthersAreServed) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  httplib::Client client("127.0.0.1", port_);
  auto reply = client.Get("/hello");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");

  // The deadline is on the process clock: moving it past the deadline closes every slow
  // connection (a worker may start its count only after a first move, hence the repeats).
  for (auto& connection : slow) {
    bool closed = false;
    for (int attempt = 0; attempt < 20 && !closed; ++attempt) {
      clock_->advance(limits_.headSeconds + 1);
      closed = connection->closedWithin(200);
    }
    EXPECT_TRUE(closed);
  }
}

TEST_F(HttpServerTest, DeclaredOversizedBodiesAreRefusedWithoutReadingThem) {
  struct Case {
    const char* name;
    std::string head;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"plain", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000000\r\n\r\n", " 413 "},
      {"waiting for 100 Continue",
       "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2048\r\n\r\n",
       " 413 "},
      {"negative length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", " 400 "},
  };
  for (const auto& c : cases) {
    RawConnection connection(port_);
    connection.send(c.head);
    // No body follows: the reply and the close come without it.
    auto reply = connection.readToEnd();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->rfind("HTTP/1.1", 0), 0u) << c.name << ": " << *reply;
    EXPECT_NE(reply->find(c.status), std::string::npos) << c.name << ": " << *reply;
    EXPECT_EQ(reply->find("100 Continue"), std::string::npos) << c.name;
  }
  httplib::Client client("127.0.0.1", port_);
  auto small = client.Post("/echo", std::string(1024, 'a'), "text/plain");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body.size(), 1024u);
}

TEST_F(HttpServerTest, CompressedBodiesAreRefusedUnreadUnlessThePathTakesThem) {
  struct Case {
    const char* name;
    std::string head;
    const char* status;
  };
  const std::string echo = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n";
  const std::vector<Case> cases = {
      {"gzip", echo + "Content-Encoding: gzip\r\n\r\n", " 415 "},
      {"upper case, padded", echo + "Content-Encoding:  DEFLATE \r\n\r\n", " 415 "},
      {"second header", echo + "Content-Encoding: identity\r\nContent-Encoding: br\r\n\r\n",
       " 415 "},
      {"waiting for 100 Continue", echo + "Content-Encoding: gzip\r\nExpect: 100-continue\r\n\r\n",
       " 415 "},
  };
  for (const auto& c : cases) {
    RawConnection connection(port_);
    connection.send(c.head);
    // No body follows: the reply and the close come without it.
    auto reply = connection.readToEnd();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_NE(reply->find(c.status), std::string::npos) << c.name << ": " << *reply;
    EXPECT_EQ(reply->find("100 Continue"), std::string::npos) << c.name;
  }
  RawConnection identity(port_);
  identity.send(echo + "Content-Encoding: identity\r\nConnection: close\r\n\r\nabcd");
  auto plain = identity.readToEnd();
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find(" 200 "), std::string::npos) << *plain;

  // A path that reads through a capped reader gets the body inflated piece by piece.
  auto bomb = platform::Compression::gzip(std::string(512 * 1024, '0'));
  ASSERT_TRUE(bomb.ok());
  httplib::Client client("127.0.0.1", port_);
  auto capped =
      client.Post("/capped", {{"Content-Encoding", "gzip"}}, bomb->toString(), "text/plain");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->status, 413);
}

TEST_F(HttpServerTest, ABodyThatComesSlowlyIsCutAtItsTotalDeadline) {
  RawConnection connection(port_);
  connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  // A byte in every transfer pause keeps each pause short, but the whole body has a deadline.
  bool closed = false;
  int bytes = 0;
  for (; bytes < 200 && !closed; ++bytes) {
    connection.send("a");
    clock_->advance(limits_.transferSeconds / 2);
    closed = connection.closedWithin(100);
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(bytes, static_cast<int>(limits_.bodySeconds / (limits_.transferSeconds / 2)));
}

// A clock whose next read, once armed, runs a step of the client and then stands past every
// deadline: the client's step lands between the server's look at the socket and its look at the
// clock, as when a loaded machine keeps the server's thread from running in between.
class JumpingClock : public platform::Clock {
 public:
  platform::Date now() const override { return platform::Date::fromUnix(1'700'000'000); }
  double uptime() const override {
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      ++reads_;
      step.swap(step_);
    }
    if (step) {
      step();
      std::lock_guard lock(mutex_);
      uptime_ += 1000;
    }
    std::lock_guard lock(mutex_);
    return uptime_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  void armJump(std::function<void()> step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
  }

 private:
  // Guards the fields below.
  mutable std::mutex mutex_;
  mutable int reads_ = 0;
  mutable double uptime_ = 1000;
  mutable std::function<void()> step_;
};

TEST_F(HttpServerTest, BytesThatCameBeforeTheDeadlineWasCheckedAreServed) {
  auto clock = std::make_shared<JumpingClock>();
  platform::EnvironmentScope environment;
  environment.setClock(clock);
  RawConnection connection(port_);
  ASSERT_TRUE(connection.connected());
  connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n"
                  "Connection: close\r\n\r\n");
  // Six reads: the server has read the head and waits for the body.
  while (clock->reads() < 6) std::this_thread::yield();
  clock->armJump([&] { connection.send("a"); });
  auto reply = connection.readToEnd();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(" 200 "), std::string::npos) << *reply;
  EXPECT_TRUE(reply->ends_with("\r\n\r\na")) << *reply;
}

TEST_F(HttpServerTest, OneConnectionCarriesManyRequests) {
  httplib::Client client("127.0.0.1", port_);
  client.set_keep_alive(true);
  std::set<std::string> ports;
  for (int i = 0; i < 20; ++i) {
    auto reply = client.Get("/port");
    ASSERT_TRUE(reply);
    ports.insert(reply->body);
  }
  EXPECT_EQ(ports.size(), 1u);
}

// The clock is fake and stands still: no deadline of these clients ever passes, so only the stop
// ends them. The wait is long enough for a loaded machine and still catches a stop that hangs.
TEST_F(HttpServerTest, StopEndsIdleAndSlowConnectionsWhoseDeadlinesNeverPass) {
  httplib::Client idle("127.0.0.1", port_);
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/hello"));
  RawConnection slow(port_);
  slow.send("GET /hello HTTP/1.1\r\n");

  auto stopped = std::async(std::launch::async, [this] {
    server_->stop();
    thread_.join();
  });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  stopped.wait();
  EXPECT_TRUE(slow.closedWithin(1000));
}

}  // namespace
}  // namespace devserver
