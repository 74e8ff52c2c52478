/*
 * Checks that a data task whose delegate asks to decide on responses delivers no body and does not
 * end before the decision is given. The delegate stores the answer function instead of calling it,
 * so the test can stop the transfer at its response, look at what has arrived, and then answer.
 * Handlers run on the main queue, which moves only while the test turns the main run loop, so the
 * delegate's fields need no lock.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

// Keeps each response's answer until the test gives it.
class DecidingDelegate : public URLSessionDelegate {
 public:
  bool wantsResponseDisposition() const override { return true; }
  void didReceiveResponseWithDisposition(URLSessionDataTask&, const HTTPURLResponse& response,
                                         std::function<void(ResponseDisposition)> answer) override {
    status = response.statusCode();
    pending = std::move(answer);
  }
  void didReceiveData(URLSessionDataTask&, const Data& data) override { body.append(data); }
  void didCompleteWithError(URLSessionTask&, const OptionalError& e) override {
    done = true;
    error = e;
  }
  int status = 0;
  std::function<void(ResponseDisposition)> pending;
  Data body;
  bool done = false;
  OptionalError error;
};

TEST(URLSessionResponseDispositionTest, TheBodyWaitsForTheAnswer) {
  zvtest::TempHome home;
  zvtest::LoopbackServer server;
  zvtest::Reply big;
  big.generatedBodySize = 300 * 1024;
  server.on("GET", "/big", big);
  server.on("GET", "/empty", zvtest::Reply::text(""));
  struct Case {
    const char* path;
    ResponseDisposition disposition;
    std::size_t bytes;
    bool cancelled;
  };
  for (const Case& c : {Case{"/big", ResponseDisposition::Allow, 300 * 1024, false},
                        Case{"/big", ResponseDisposition::Cancel, 0, true},
                        Case{"/empty", ResponseDisposition::Allow, 0, false}}) {
    SCOPED_TRACE(c.path);
    auto delegate = std::make_shared<DecidingDelegate>();
    auto session = URLSession::sessionWithConfiguration({}, delegate, DispatchQueue::main());
    session->dataTaskWithRequest(*URLRequest::fromString(server.url(c.path)))->resume();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->pending != nullptr; },
                                         zvtest::kHangSeconds));
    // Gives a tenth of a second to data or an end that was queued too early; it would be delivered
    // here and fail the two checks below.
    RunLoop::main().runFor(0.1);
    EXPECT_TRUE(delegate->body.empty());
    EXPECT_FALSE(delegate->done);
    // The answer is called long after the delegate method returned, from the test itself. After
    // Cancel the status is still 200, because the response had arrived before the decision; only
    // the bytes and the error tell the two answers apart.
    delegate->pending(c.disposition);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->done; }, zvtest::kHangSeconds));
    EXPECT_EQ(delegate->status, 200);
    EXPECT_EQ(delegate->body.size(), c.bytes);
    EXPECT_EQ(delegate->error.has_value(), c.cancelled);
    if (c.cancelled) {
      EXPECT_EQ(delegate->error->code, kURLErrorCancelled);
    }
    session->finishTasksAndInvalidate();
  }
}

}  // namespace
}  // namespace platform::net
