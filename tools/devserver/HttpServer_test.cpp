#include "tools/devserver/HttpServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Environment.h"
#include "testing/HangLimit.h"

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
    timeval limit{zvtest::kHangSeconds, 0};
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
  // Everything until the reply ends with `end`; nullopt when the server closed or the wait ran
  // out first.
  std::optional<std::string> readUntil(std::string_view end) {
    std::string all;
    char buffer[4096];
    while (!all.ends_with(end)) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }
  // True once the server closed or reset the connection (after whatever it answered), waiting up
  // to `ms` for each read.
  bool closedWithin(int ms) {
    for (;;) {
      pollfd fd{fd_, POLLIN, 0};
      if (closed_ || ::poll(&fd, 1, ms) <= 0) return closed_;
      drain();
    }
  }
  // Reads what came without waiting (kept in drained()); notes when the server closed or reset
  // the connection.
  void drain() {
    char buffer[4096];
    ssize_t n = 1;
    while (!closed_ && n > 0) {
      n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) drained_.append(buffer, static_cast<std::size_t>(n));
      closed_ = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
  }
  const std::string& drained() const { return drained_; }
  bool closed() const { return closed_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string drained_;
};

using Connections = std::vector<std::unique_ptr<RawConnection>>;
using SteadyClock = std::chrono::steady_clock;
constexpr int kHangMilliseconds = 1000 * zvtest::kHangSeconds;

// How many of `connections` the server has closed, waiting up to `ms` for `atLeast` of them.
std::size_t closedOf(Connections& connections, std::size_t atLeast, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<RawConnection*> open;
    for (auto& connection : connections) {
      if (connection->closed()) continue;
      fds.push_back({connection->fd(), POLLIN, 0});
      open.push_back(connection.get());
    }
    const std::size_t closed = connections.size() - open.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (closed >= atLeast || left.count() <= 0) return closed;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents) open[i]->drain();
    }
  }
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::FakeClock>();
    environment_.setClock(clock_);
    limits_.maxBodyBytes = 1024;
    // Few workers and waiting places, so that a handful of clients outnumber them.
    limits_.maxWorkers = 4;
    limits_.maxWaitingConnections = 16;
    // More than the bursts of whole requests below, but for the test of that limit.
    limits_.maxWaitingRequests = 32;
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
    server_->Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kFileBytes, 'f'), "audio/x-m4r");
    });
    // Holds its worker until the test lets it go.
    server_->Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(heldMutex_);
      ++held_;
      heldChanged_.notify_all();
      heldChanged_.wait(lock, [this] { return released_; });
      res.set_content("released", "text/plain");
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
    release();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until `count` requests hold their workers on /held.
  bool heldBy(int count) {
    std::unique_lock lock(heldMutex_);
    return heldChanged_.wait_for(lock, zvtest::kHangLimit, [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(heldMutex_);
    released_ = true;
    heldChanged_.notify_all();
  }

  static constexpr std::size_t kFileBytes = 100 * 1024;
  std::mutex heldMutex_;
  std::condition_variable heldChanged_;
  int held_ = 0;
  bool released_ = false;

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
    for (const auto end = zvtest::hangDeadline(); !closed && SteadyClock::now() < end;) {
      clock_->advance(limits_.headSeconds + 1);
      closed = connection->closedWithin(200);
    }
    EXPECT_TRUE(closed);
  }
}

// Clients that hold connections in every way a client can, several times more of them than there
// are workers. The clock stands still while they do: the requests of normal clients are answered
// though no deadline has passed, and every hostile connection is closed once the clock passes
// its deadlines, even one that keeps sending a byte at every step.
TEST_F(HttpServerTest, HostileClientsNeverKeepOthersWaiting) {
  const int many = static_cast<int>(3 * limits_.maxWorkers);
  const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::function<void(Connections&)> open;
    // How many of them the server closes before any deadline passes.
    std::size_t closedAtOnce;
  };
  auto connect = [this](Connections& connections, const std::string& bytes) {
    connections.push_back(std::make_unique<RawConnection>(port_));
    connections.back()->send(bytes);
    return connections.back().get();
  };
  // Sends `bytes` on `many` connections, each answered with `status` and closed.
  auto refused = [&](std::string bytes, const char* status) {
    return [&, bytes, status](Connections& c) {
      for (int i = 0; i < many; ++i) {
        auto reply = connect(c, bytes)->readToEnd();
        ASSERT_TRUE(reply) << i;
        EXPECT_NE(reply->find(status), std::string::npos) << reply->substr(0, 100);
      }
    };
  };
  // Opens `many` connections that send `first`, then piece(step) on each, a second apart.
  auto trickle = [&](std::string first, std::function<std::string(int)> piece) {
    return [&, first, piece](Connections& c) {
      for (int i = 0; i < many; ++i) connect(c, first);
      for (int step = 0; step < 3; ++step) {
        for (auto& connection : c) connection->send(piece(step));
        clock_->advance(1);
      }
    };
  };
  std::string filled = get;
  while (filled.size() < limits_.maxHeadBytes) filled += "X-Fill: " + std::string(64, 'f') + "\r\n";
  const std::vector<Case> cases = {
      {"heads that come a line a second",
       trickle(get, [](int line) { return "X-Line: " + std::to_string(line) + "\r\n"; }), 0},
      {"bodies that come a byte a second",
       trickle("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n",
               [](int) { return std::string("b"); }),
       0},
      // Those that find half the workers reading bodies already are answered 503 and closed.
      {"chunked bodies that come a byte a second, past half the workers",
       trickle("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
               [](int) { return std::string("1\r\nb\r\n"); }),
       static_cast<std::size_t>(many) - limits_.maxWorkers / 2},
      {"connections that send nothing, past the waiting places",
       [&](Connections& c) {
         for (std::size_t i = 0; i < 3 * limits_.maxWaitingConnections; ++i) connect(c, "");
       },
       2 * limits_.maxWaitingConnections},
      {"kept-alive connections idle after a request",
       [&](Connections& c) {
         for (int i = 0; i < many; ++i)
           EXPECT_TRUE(connect(c, get + "\r\n")->readUntil("hello")) << "request " << i;
       },
       0},
      {"a whole request, then the next one's head half sent",
       [&](Connections& c) {
         for (int i = 0; i < many; ++i) connect(c, get + "\r\n" + get);
       },
       0},
      {"heads as large as a head may be, then nothing", refused(filled, " 431 "),
       static_cast<std::size_t>(many)},
      {"request lines longer than a head",
       refused("GET /" + std::string(2 * limits_.maxHeadBytes, 'a') + " HTTP/1.1\r\n\r\n", " 414 "),
       static_cast<std::size_t>(many)},
      {"connections that close at once",
       [&](Connections&) {
         for (std::size_t i = 0; i < 4 * limits_.maxWaitingConnections; ++i)
           RawConnection gone(port_);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connections hostile;
    c.open(hostile);

    // Normal clients, more than the workers, all at once.
    std::vector<std::future<bool>> normal;
    for (int i = 0; i < many; ++i) {
      normal.push_back(std::async(std::launch::async, [this] {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(zvtest::kHangSeconds);
        client.set_read_timeout(zvtest::kHangSeconds);
        auto reply = client.Get("/hello");
        return reply && reply->body == "hello";
      }));
    }
    for (auto& answered : normal) EXPECT_TRUE(answered.get());
    EXPECT_GE(closedOf(hostile, c.closedAtOnce, kHangMilliseconds), c.closedAtOnce);

    for (const auto end = zvtest::hangDeadline();
         closedOf(hostile, hostile.size(), 200) < hostile.size() && SteadyClock::now() < end;) {
      for (auto& connection : hostile) connection->send("a");
      clock_->advance(std::max(limits_.headSeconds, limits_.idleSeconds) + 1);
    }
    EXPECT_EQ(closedOf(hostile, hostile.size(), 0), hostile.size());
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
  // Chunked: a worker reads the body, as it does every body it does not know the length of.
  connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A byte in every transfer pause keeps each pause short, but the whole body has a deadline.
  // The clock moves an eighth of a pause a byte: a server thread the machine holds back reads a
  // byte late, and sees the pause it came in longer by as many steps as it was late.
  const double step = limits_.transferSeconds / 8;
  bool closed = false;
  int bytes = 0;
  for (; bytes < 1000 && !closed; ++bytes) {
    connection.send("1\r\na\r\n");
    clock_->advance(step);
    closed = connection.closedWithin(100);
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(bytes, static_cast<int>(limits_.bodySeconds / step));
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
  connection.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n");
  // Three reads (the request's start, its head read, a wait): a worker waits for the body.
  while (clock->reads() < 3) std::this_thread::yield();
  clock->armJump([&] { connection.send("1\r\na\r\n0\r\n\r\n"); });
  auto reply = connection.readToEnd();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(" 200 "), std::string::npos) << *reply;
  EXPECT_TRUE(reply->ends_with("\r\n\r\na")) << *reply;
}

// Whatever ranges a request asks for, the reply is never larger than the file and the framing
// of a few parts: overlapping ranges are merged, and a set that cannot be is answered whole.
TEST_F(HttpServerTest, RangesAreAnsweredWithinTheFileAndItsFraming) {
  std::string flood = "bytes=0-";
  for (int i = 1; i < 1500; ++i) flood += ",0-";
  std::string scattered = "bytes=0-0";
  for (int i = 1; i <= 40; ++i)
    scattered += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  std::string widest = "bytes=0-9223372036854775807";
  for (int i = 1; i < 16; ++i) widest += ",0-9223372036854775807";
  const std::string size = std::to_string(kFileBytes);
  const std::string whole = "bytes 0-" + std::to_string(kFileBytes - 1) + "/" + size;
  const struct {
    const char* name;
    std::string range;
    int status;
    // The body's bytes; 0: a multipart reply, bounded by the file and its framing.
    std::size_t bytes;
    // The reply's Content-Range ("" for none).
    std::string contentRange;
  } cases[] = {
      {"1,500 copies of the whole file", flood, 206, kFileBytes, whole},
      {"16 copies of the widest range", widest, 206, kFileBytes, whole},
      {"an end past the file", "bytes=0-200000", 206, kFileBytes, whole},
      {"an end of 20 digits", "bytes=0-99999999999999999999", 206, kFileBytes, whole},
      {"a last range past the file", "bytes=10-20,200000-", 206, 11, "bytes 10-20/" + size},
      {"an empty suffix", "bytes=-0", 416, 0, "bytes */" + size},
      {"a start past the file", "bytes=200000-", 416, 0, "bytes */" + size},
      {"a start of 20 digits", "bytes=99999999999999999999-", 416, 0, "bytes */" + size},
      {"a range that ends before it starts", "bytes=9-0", 200, kFileBytes, ""},
      {"another unit", "items=0-9", 200, kFileBytes, ""},
      {"no range at all", "bytes=", 200, kFileBytes, ""},
      {"overlapping ranges", "bytes=50-149,0-99,100-199", 206, 200, "bytes 0-199/" + size},
      {"adjacent ranges", "bytes=0-9,10-19", 206, 20, "bytes 0-19/" + size},
      {"suffixes", "bytes=-100,-50,-1000", 206, 1000,
       "bytes " + std::to_string(kFileBytes - 1000) + "-" + std::to_string(kFileBytes - 1) + "/" +
           size},
      {"a suffix that holds a range", "bytes=102000-102100,-1000", 206, 1000,
       "bytes " + std::to_string(kFileBytes - 1000) + "-" + std::to_string(kFileBytes - 1) + "/" +
           size},
      {"a suffix beside another range", "bytes=0-99,-100", 206, 0, ""},
      {"separate ranges", "bytes=0-9,20-29", 206, 0, ""},
      {"more separate ranges than parts", scattered, 200, kFileBytes, ""},
  };
  httplib::Client client("127.0.0.1", port_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = client.Get("/file", {{"Range", c.range}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(reply->body.size()));
    if (c.bytes || c.status == 416) {
      EXPECT_EQ(reply->body.size(), c.bytes);
      continue;
    }
    EXPECT_NE(reply->get_header_value("Content-Type").find("multipart/byteranges"),
              std::string::npos);
    EXPECT_LT(reply->body.size(), kFileBytes);
    EXPECT_EQ(reply->body.find("Content-Range: bytes 0-"), reply->body.find("Content-Range: "));
  }
}

// A header line longer than the HTTP library reads, or a head over its limit however short its
// lines, is answered 431; a head of many lines up to the head's limit is served.
TEST_F(HttpServerTest, AHeaderLineTooLongIsAnswered431) {
  httplib::Client client("127.0.0.1", port_);
  auto refused = client.Get("/hello", {{"X-Long", std::string(9000, 'a')}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
  RawConnection shortLines(port_);
  std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\n";
  while (head.size() <= 64 * 1024) head += "X-A: b\r\n";
  shortLines.send(head + "\r\n");
  auto reply = shortLines.readToEnd();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 431 ")) << reply->substr(0, 40);
  httplib::Headers many;
  for (int i = 0; i < 50; ++i) many.emplace("X-Line-" + std::to_string(i), std::string(1000, 'b'));
  auto served = client.Get("/hello", many);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "hello");
}

// Requests whose heads came while every worker is busy wait, up to their limit: one more is
// answered 503 at once, and one not taken within its time is answered 503 at that time, while
// every worker is still busy.
TEST_F(HttpServerTest, RequestsWaitingForABusyWorkerAreBounded) {
  Connections holding;
  for (std::size_t i = 0; i < limits_.maxWorkers; ++i) {
    holding.push_back(std::make_unique<RawConnection>(port_));
    holding.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(heldBy(static_cast<int>(limits_.maxWorkers)));
  const std::string hello = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::size_t places = limits_.maxWaitingRequests;
  Connections late, queued;
  // One at a time, each queued before the next connects (so that none waits for its request
  // beside more than the waiting places).
  std::size_t waiting = 0;
  auto queue = [&](Connections& connections, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      connections.push_back(std::make_unique<RawConnection>(port_));
      connections.back()->send(hello);
      ++waiting;
      const auto end = zvtest::hangDeadline();
      while (server_->requestsWaitingForWorkers() < waiting &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      ASSERT_EQ(server_->requestsWaitingForWorkers(), waiting);
    }
  };
  // Queued first, then left past their time: answered then, the workers still busy.
  queue(late, 2);
  clock_->advance(limits_.headSeconds + 1);
  for (auto& connection : late) {
    auto reply = connection->readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(" 503 "), std::string::npos) << *reply;
  }
  EXPECT_EQ(server_->requestsWaitingForWorkers(), 0u);
  waiting = 0;
  queue(queued, places);
  for (int i = 0; i < 4; ++i) {
    RawConnection connection(port_);
    connection.send(hello);
    auto reply = connection.readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(" 503 "), std::string::npos) << *reply;
  }
  EXPECT_EQ(closedOf(queued, 1, 0), 0u);
  release();
  for (auto& connection : queued) {
    auto reply = connection->readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ends_with("hello")) << *reply;
  }
}

// A request's time to be taken by a worker runs from the accept of its connection, not from
// when its head came whole: a client whose head came late still has its 503 by the time it
// connected plus the head's time.
TEST_F(HttpServerTest, ARequestsTimeForAWorkerRunsFromItsConnection) {
  Connections holding;
  for (std::size_t i = 0; i < limits_.maxWorkers; ++i) {
    holding.push_back(std::make_unique<RawConnection>(port_));
    holding.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(heldBy(static_cast<int>(limits_.maxWorkers)));
  auto waitUntil = [](const std::function<bool()>& done) {
    const auto end = zvtest::hangDeadline();
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return done();
  };
  RawConnection late(port_);
  late.send("GET /hello HTTP/1.1\r\n");
  ASSERT_TRUE(waitUntil([&] { return server_->connectionsWaitingForRequests() == 1; }));
  clock_->advance(limits_.headSeconds - 1);
  late.send("Host: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(waitUntil([&] { return server_->requestsWaitingForWorkers() == 1; }));
  clock_->advance(1.5);
  auto reply = late.readToEnd();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(" 503 "), std::string::npos) << *reply;
}

// A burst of clients over every limit (workers, requests waiting for them, connections waiting
// for their request): each gets an answer, a 503 at once or its reply once a worker is free;
// none is closed without one.
TEST_F(HttpServerTest, EveryClientOfABurstGetsAnAnswer) {
  Connections holding;
  for (std::size_t i = 0; i < limits_.maxWorkers; ++i) {
    holding.push_back(std::make_unique<RawConnection>(port_));
    holding.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(heldBy(static_cast<int>(limits_.maxWorkers)));
  const std::size_t burst = 4 * (limits_.maxWaitingRequests + limits_.maxWaitingConnections);
  Connections clients;
  for (std::size_t i = 0; i < burst; ++i) {
    clients.push_back(std::make_unique<RawConnection>(port_));
    clients.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  // Those past the waiting places are refused at once.
  const std::size_t refused = burst - limits_.maxWaitingRequests;
  EXPECT_GE(closedOf(clients, refused, kHangMilliseconds), refused);
  for (auto& client : clients) {
    if (client->closed()) {
      EXPECT_EQ(client->drained().rfind("HTTP/1.1 503 ", 0), 0u) << client->drained();
    }
  }
  release();
  for (auto& client : clients) {
    if (client->closed()) continue;
    auto reply = client->readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ends_with("hello")) << *reply;
  }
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
  EXPECT_EQ(stopped.wait_for(zvtest::kHangLimit), std::future_status::ready);
  stopped.wait();
  EXPECT_TRUE(slow.closedWithin(kHangMilliseconds));
}

}  // namespace
}  // namespace devserver
