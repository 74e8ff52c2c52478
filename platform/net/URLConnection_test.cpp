/*
 * Checks one connection's life against a loopback server, from a delayed start to the finish and
 * then a failed load, and checks how the memory and file output streams count and refuse bytes.
 * The load tests turn the main run loop until the recorder has seen the expected events, since
 * callbacks arrive there.
 */
#include "platform/net/URLConnection.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/OutputStream.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

class Recorder : public URLConnectionDelegate {
 public:
  void didReceiveResponse(URLConnection&, const HTTPURLResponse& response) override {
    events.push_back("response " + std::to_string(response.statusCode()));
    onMain = onMain && RunLoop::isMainThread();
  }
  // Chunks go to body and not to events, so the event count doesn't depend on how the body is
  // split.
  void didReceiveData(URLConnection&, const Data& data) override { body += data.toString(); }
  void didFailWithError(URLConnection&, const Error& error) override {
    events.push_back("failed");
  }
  void didFinishLoading(URLConnection&) override { events.push_back("finished"); }
  std::vector<std::string> events;
  std::string body;
  bool onMain = true;
};

TEST(URLConnectionTest, DeliversTheLoadOnTheMainRunLoop) {
  zvtest::LoopbackServer server;
  server.on("GET", "/", zvtest::Reply::text("hello"));
  auto recorder = std::make_shared<Recorder>();
  auto connection = URLConnection::connectionWithRequest(*URLRequest::fromString(server.url("/")),
                                                         recorder, false);
  EXPECT_FALSE(server.waitForRequests(1, 0.1));
  connection->start();
  // The repeated start must not send a second request, which the request count of 1 below
  // confirms.
  connection->start();
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return recorder->events.size() == 2; }, zvtest::kHangSeconds));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response 200", "finished"}));
  EXPECT_EQ(recorder->body, "hello");
  EXPECT_TRUE(recorder->onMain);
  EXPECT_EQ(server.requestCount(), 1u);

  // With the server stopped the same URL fails. The test drops the returned connection at once, so
  // the load also relies on the relay keeping it alive.
  server.stop();
  auto failing = std::make_shared<Recorder>();
  URLConnection::connectionWithRequest(*URLRequest::fromString(server.url("/")), failing);
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return !failing->events.empty(); }, zvtest::kHangSeconds));
  EXPECT_EQ(failing->events, std::vector<std::string>{"failed"});
}

TEST(OutputStreamTest, MemoryAndFileStreamsTakeWhatTheyCan) {
  MemoryOutputStream limited(4);
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(limited.write(bytes, 2), -1);  // not open
  limited.open();
  EXPECT_EQ(limited.write(bytes, 3), 3);
  // Three of the four bytes are used, so only 'a' fits and the content becomes "abca"; a full
  // stream then answers -1.
  EXPECT_EQ(limited.write(bytes, 3), 1);
  EXPECT_EQ(limited.write(bytes, 1), -1);
  EXPECT_EQ(limited.data().toString(), "abca");

  zvtest::TempHome home;
  FileOutputStream file(home.path() + "/out");
  ASSERT_TRUE(file.open());
  EXPECT_EQ(file.write(bytes, 6), 6);
  file.close();
  EXPECT_EQ(file.write(bytes, 1), -1);
  // The parent folders don't exist, so open() fails and leaves an error to read.
  FileOutputStream missing(home.path() + "/no/such/folder/out");
  EXPECT_FALSE(missing.open());
  EXPECT_TRUE(missing.error());
}

}  // namespace
}  // namespace platform::net
