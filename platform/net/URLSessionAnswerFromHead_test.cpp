#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Limits.h"
#include "platform/net/URLSession.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/RawAnswerServer.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

using zvtest::LoopbackServer;
using zvtest::Reply;

struct Ended {
  bool done = false;
  std::optional<Data> data;
  ResponsePtr response;
  OptionalError error;
  int hooks = 0;
  int statusAtHook = 0;
};

// A gzip body that inflates to 64 MiB.
std::string gzipBomb() {
  static const std::string bomb = Compression::gzip(std::string(64u << 20, '\0'))->toString();
  return bomb;
}

Reply stalled(int status, std::uint64_t sentBytes) {
  Reply reply;
  reply.status = status;
  reply.generatedBodySize = 1ull << 30;
  reply.stallAfterBytes = sentBytes;
  return reply;
}

struct Shape {
  std::string name;
  Reply reply;
};

std::vector<Shape> bodyShapes(int status) {
  Reply none = Reply::text("", status);
  Reply endless;
  endless.status = status;
  endless.generatedBodySize = 1ull << 40;
  Reply bomb;
  bomb.status = status;
  bomb.body = gzipBomb();
  bomb.contentType = "application/octet-stream";
  bomb.headers = {{"Content-Encoding", "gzip"}};
  Reply cut;
  cut.status = status;
  cut.dropConnection = true;
  return {{"none", none},
          {"never-comes", stalled(status, 0)},
          {"slow", stalled(status, 3)},
          {"endless", endless},
          {"bomb", bomb},
          {"cut", cut}};
}

class AnswerFromHeadTest : public ::testing::Test {
 protected:
  // Sends one upload per shape, one connection at a time, all at once: each ends with its head
  // and frees the connection for the next.
  std::vector<std::shared_ptr<Ended>> uploadAll(const std::vector<Shape>& shapes,
                                                AnswerBody body = AnswerBody::none()) {
    URLSessionConfiguration configuration;
    configuration.HTTPMaximumConnectionsPerHost = 1;
    configuration.timeoutIntervalForRequest = zvtest::kHangSeconds;
    auto session =
        URLSession::sessionWithConfiguration(configuration, nullptr, DispatchQueue::main());
    std::vector<std::shared_ptr<Ended>> ended;
    for (const Shape& shape : shapes) {
      server_.on("POST", "/" + shape.name, shape.reply);
      auto outcome = std::make_shared<Ended>();
      URLRequest request(*URL::fromString(server_.url("/" + shape.name)));
      request.setHTTPMethod("POST");
      request.setHTTPBody(Data::fromString("package"));
      auto task = session->dataTaskWithRequest(
          request, [outcome](std::optional<Data> data, ResponsePtr response, OptionalError error) {
            outcome->done = true;
            outcome->data = std::move(data);
            outcome->response = response;
            outcome->error = error;
          });
      task->setAnswerHook([outcome](const ResponsePtr& response, const OptionalError&) {
        ++outcome->hooks;
        outcome->statusAtHook = response ? response->statusCode() : 0;
      });
      task->setAnswerFromHead(body);
      task->resume();
      ended.push_back(outcome);
    }
    const bool all = RunLoop::main().runUntil(
        [&] {
          for (const auto& outcome : ended)
            if (!outcome->done) return false;
          return true;
        },
        zvtest::kHangSeconds);
    EXPECT_TRUE(all);
    session->invalidateAndCancel();
    return ended;
  }

  zvtest::TempHome home_;
  LoopbackServer server_;
};

TEST_F(AnswerFromHeadTest, TheHeadIsTheAnswerWhateverTheBodyDoes) {
  for (int status : {202, 500}) {
    const auto shapes = bodyShapes(status);
    const auto ended = uploadAll(shapes);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      SCOPED_TRACE(std::to_string(status) + " " + shapes[i].name);
      ASSERT_TRUE(ended[i]->done);
      ASSERT_TRUE(ended[i]->response);
      EXPECT_EQ(ended[i]->response->statusCode(), status);
      EXPECT_FALSE(ended[i]->error);
      EXPECT_EQ(ended[i]->hooks, 1);
      EXPECT_EQ(ended[i]->statusAtHook, status);
      EXPECT_TRUE(!ended[i]->data || ended[i]->data->empty());
    }
    server_.releaseHeldReplies();
  }
}

TEST_F(AnswerFromHeadTest, ABodyTheClientNeedsIsReadWithinItsRoom) {
  Reply text = Reply::text("accepted: 17 events", 202);
  Reply endless;
  endless.status = 202;
  endless.generatedBodySize = 1ull << 40;
  const auto ended = uploadAll({{"text", text}, {"endless", endless}}, AnswerBody{9, 300});
  ASSERT_TRUE(ended[0]->data && ended[1]->data);
  EXPECT_EQ(ended[0]->data->toString(), "accepted:");
  EXPECT_EQ(ended[1]->data->toString(), "abcdefghi");
  EXPECT_FALSE(ended[1]->error);
  server_.releaseHeldReplies();
}

// Heads a well-formed server cannot send: each upload ends within the head's own bound, counted
// from its first line on the fake clock (the request's time-out, at least the answer's bound), or
// with the head it got; a head that ends later than the answer's bound but within that is taken,
// so the upload is not sent again. A body is never inflated: the request asks for no encoding, and a gzip body that
// comes anyway is neither decoded nor read.
TEST(AnswerHeadTest, AnUploadEndsWithinItsHeadsBoundWhateverTheHeadDoes) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  const std::string bomb = gzipBomb();
  struct Case {
    std::string name;
    zvtest::RawAnswerServer::Shape shape;
    int status;  // 0: no answer
  };
  const std::string accepted = "HTTP/1.1 202 Accepted\r\n";
  const std::vector<Case> cases = {
      {"status line then nothing", {accepted}, 0},
      {"headers then nothing", {accepted + "Content-Type: text/plain\r\nX-One: 1\r\n"}, 0},
      {"interim answers then nothing",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + accepted},
       0},
      {"one header line of 10 MB", {accepted + "X-Long: ", 10u << 20}, 0},
      {"head then cut", {accepted + "Content-Length: 100\r\n\r\nab", 0, true}, 202},
      {"gzip bomb",
       {accepted + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
        "\r\n\r\n" + bomb},
       202},
      {"refusal then silence", {"HTTP/1.1 503 Busy\r\nRetry-After: 30\r\n\r\n"}, 503},
      {"head ended 6 s after its first line",
       {accepted, 0, false, "Content-Length: 0\r\n\r\n", 6}, 202},
  };
  URLSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 10;
  configuration.answerFromHead = AnswerBody::none();
  auto session =
      URLSession::sessionWithConfiguration(configuration, nullptr, DispatchQueue::main());
  const double bound = std::max(
      static_cast<double>(Limits::current().waits.uploadAnswerSeconds),
      configuration.timeoutIntervalForRequest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::RawAnswerServer server(c.shape);
    URLRequest request(*URL::fromString(server.url("/upload")));
    request.setHTTPMethod("POST");
    request.setHTTPBody(Data::fromString("package"));
    auto ended = std::make_shared<Ended>();
    session
        ->dataTaskWithRequest(
            request,
            [ended](std::optional<Data>, ResponsePtr response, OptionalError error) {
              ended->done = true;
              ended->response = response;
              ended->error = error;
            })
        ->resume();
    // The fake clock moves a second at a time until the upload ends.
    double moved = 0;
    const auto giveUp = zvtest::hangDeadline();
    while (!ended->done && std::chrono::steady_clock::now() < giveUp) {
      if (!RunLoop::main().runUntil([&] { return ended->done; }, 0.02) &&
          !server.answeredHeads().empty()) {
        clock.advance(1);
        moved += 1;
      }
    }
    ASSERT_TRUE(ended->done);
    EXPECT_LE(moved, bound + 2);
    EXPECT_EQ(ended->response ? ended->response->statusCode() : 0, c.status);
    EXPECT_EQ(c.status == 0, ended->error.has_value());
    ASSERT_EQ(server.answeredHeads().size(), 1u);
    EXPECT_EQ(server.answeredHeads()[0].find("Accept-Encoding"), std::string::npos);
  }
  session->invalidateAndCancel();
}

// A server that answers 100 Continue at once and reads the body only when told, then takes the
// upload with 202: one connection, one request.
class InterimAnswerServer {
 public:
  InterimAnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~InterimAnswerServer() {
    readBody_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  void readTheBody() { readBody_ = true; }
  bool continued() const { return continued_; }
  std::uint64_t bodyBytes() const { return bodyBytes_; }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(connection, &byte, 1) == 1)
      head += byte;
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)::write(connection, interim.data(), interim.size());
    continued_ = true;
    while (!readBody_) std::this_thread::yield();
    const auto at = head.find("Content-Length: ");
    const std::uint64_t length = at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
    std::vector<char> buffer(1 << 16);
    while (bodyBytes_ < length) {
      const auto n = ::read(connection, buffer.data(), buffer.size());
      if (n <= 0) break;
      bodyBytes_ += static_cast<std::uint64_t>(n);
    }
    const std::string accepted = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
    (void)::write(connection, accepted.data(), accepted.size());
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> readBody_{false};
  std::atomic<bool> continued_{false};
  std::atomic<std::uint64_t> bodyBytes_{0};
  std::thread thread_;
};

// An interim answer is not the head: a 100 Continue that comes while a long body is still being
// sent, and a server that reads that body long after, leave the upload to be taken by the final
// head (the head's bound counts from the end of the request), so it is sent once.
TEST(AnswerHeadTest, AnInterimAnswerDoesNotStartTheHeadsBound) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  URLSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 1000;
  configuration.answerFromHead = AnswerBody::none();
  auto session =
      URLSession::sessionWithConfiguration(configuration, nullptr, DispatchQueue::main());
  InterimAnswerServer server;
  URLRequest request(*URL::fromString(server.url()));
  request.setHTTPMethod("POST");
  const std::size_t size = 32u << 20;  // more than the sockets hold: the body waits for the reader
  request.setHTTPBody(Data::fromString(std::string(size, 'p')));
  auto ended = std::make_shared<Ended>();
  session
      ->dataTaskWithRequest(
          request,
          [ended](std::optional<Data>, ResponsePtr response, OptionalError error) {
            ended->done = true;
            ended->response = response;
            ended->error = error;
          })
      ->resume();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.continued(); }, zvtest::kHangSeconds));
  // Long past the head's bound after the interim answer, with the body still on its way.
  const double bound = static_cast<double>(Limits::current().waits.uploadAnswerSeconds);
  for (int second = 0; second < bound * 3; ++second) {
    clock.advance(1);
    RunLoop::main().runUntil([&] { return ended->done; }, 0.01);
  }
  EXPECT_FALSE(ended->done);
  server.readTheBody();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ended->done; }, zvtest::kHangSeconds));
  EXPECT_FALSE(ended->error);
  EXPECT_EQ(ended->response ? ended->response->statusCode() : 0, 202);
  EXPECT_EQ(server.bodyBytes(), size);
  session->invalidateAndCancel();
}

}  // namespace
}  // namespace platform::net
