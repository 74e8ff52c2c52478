/*
 * Runs the connection against a loopback server and checks what its completion block receives: the
 * final response, the data and the error. Each connection test sends through one helper, spins the
 * main run loop until the block has run, then reads the outcome the block filled in. The
 * reachability tests feed flags in by hand through a table of fake functions, or start and stop
 * the default table. A last test checks how an error carries its cause.
 */
#include "analytics/ANLURLConnection.h"

#include <gtest/gtest.h>

#include "analytics/ANLError.h"
#include "analytics/ANLReachabilityChecker.h"
#include "platform/dispatch/RunLoop.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"

namespace {

// Shared by a test and its completion block. The count exposes a second call, which would
// otherwise just overwrite the fields.
struct Outcome {
  int calls = 0;
  platform::net::ResponsePtr response;
  std::optional<platform::Data> data;
  platform::OptionalError error;
};

// The block holds the outcome by shared pointer, so a call that comes after the test has returned
// still writes to live memory. It is delivered on the main queue, which is why a test must run the
// main run loop to see it.
std::shared_ptr<ANLURLConnection> send(const std::string& url, std::shared_ptr<Outcome> outcome) {
  return ANLURLConnection::initWithRequest(*platform::net::URLRequest::fromString(url),
                                           platform::DispatchQueue::main(),
                                           [outcome](auto response, auto data, auto error) {
                                             ++outcome->calls;
                                             outcome->response = response;
                                             outcome->data = data;
                                             outcome->error = error;
                                           });
}

void waitFor(const std::shared_ptr<Outcome>& outcome) {
  // A failed assertion here returns from this helper and not from the test, so the caller goes on
  // after a timeout.
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return outcome->calls > 0; }, zvtest::kHangSeconds));
}

// A collector whose reply never ends: the transfer stops after a few KiB with an error, and the
// response still says the hits were taken.
// A request of hits is decided by its answer's head: a body that never ends, or never comes, is
// not waited for, and nothing of it is read.
TEST(ANLURLConnectionTest, TheAnswerIsItsHeadWhateverTheBodyDoes) {
  zvtest::LoopbackServer server;
  zvtest::Reply endless = zvtest::Reply::text("");
  // The body is 2 to the 40th bytes, 1 TiB, so a connection that waited for its end would keep the
  // test waiting too.
  endless.generatedBodySize = std::uint64_t{1} << 40;
  zvtest::Reply silent = endless;
  silent.stallAfterBytes = 0;
  for (const auto& [path, reply] : {std::pair{"/endless", endless}, std::pair{"/silent", silent}}) {
    SCOPED_TRACE(path);
    server.on("GET", path, reply);
    auto outcome = std::make_shared<Outcome>();
    auto connection = send(server.url(std::string(path) + "?t=event"), outcome);
    waitFor(outcome);
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode(), 200);
    EXPECT_FALSE(outcome->error);
    EXPECT_TRUE(!outcome->data || outcome->data->empty());
  }
  server.releaseHeldReplies();
}

TEST(ANLURLConnectionTest, ReportsTheFinalResponseAfterRedirects) {
  zvtest::LoopbackServer server;
  server.on("GET", "/old", zvtest::Reply::redirect("/collect"));
  server.on("GET", "/collect", zvtest::Reply::text("taken", 202));
  auto outcome = std::make_shared<Outcome>();
  auto connection = send(server.url("/old?t=event"), outcome);
  waitFor(outcome);
  ASSERT_TRUE(outcome->response);
  EXPECT_EQ(outcome->response->statusCode(), 202);
  EXPECT_FALSE(outcome->error);
  // One request for the old path and one for its target; the 202 above can come only from the
  // second.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(ANLURLConnectionTest, DryRunAnswersWithoutSending) {
  zvtest::LoopbackServer server;
  ANLURLConnection::setDryRun(true);
  auto outcome = std::make_shared<Outcome>();
  auto connection = send(server.url("/collect"), outcome);
  waitFor(outcome);
  // The switch is static, so it is turned off ahead of the checks to keep later tests sending. A
  // timeout in the wait above still reaches this line.
  ANLURLConnection::setDryRun(false);
  EXPECT_EQ(outcome->response->statusCode(), 200);
  EXPECT_TRUE(outcome->data && outcome->data->empty());
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(ANLURLConnectionTest, CancelCallsTheBlockOnceWithoutDataOrError) {
  zvtest::LoopbackServer server;
  zvtest::Reply held = zvtest::Reply::text("late");
  held.hold = true;
  server.on("GET", "/collect", held);
  auto outcome = std::make_shared<Outcome>();
  auto connection = send(server.url("/collect"), outcome);
  // Without this wait the cancel could come before the request had reached the server. The held
  // reply keeps the request unanswered until then.
  ASSERT_TRUE(server.waitForRequests(1));
  connection->cancel();
  waitFor(outcome);
  server.releaseHeldReplies();
  // With the reply released, draining the loop lets a second call that was queued run before the
  // count is read.
  platform::RunLoop::main().drain();
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->data);
  EXPECT_FALSE(outcome->error);
}

class RecordingDelegate : public ANLReachabilityDelegate {
 public:
  void reachabilityStatusChanged(ANLReachabilityChecker&, std::int32_t status) override {
    statuses.push_back(status);
  }
  std::vector<std::int32_t> statuses;
};

TEST(ANLReachabilityCheckerTest, StatusFromFlags) {
  struct Case {
    std::uint32_t flags;
    std::int32_t status;
  };
  // Without bit 0x2 the status is 1, even with the other low 31 bits set (0x7FFFFFFD). With it the
  // status is 2, or 3 when 0x40000 is set too. Adding 0x4 brings it back to 1 (0x6), unless 0x8 or
  // 0x20 is there as well (0xE, 0x26); 0x10 on top of 0xE makes it 1 again (0x1E).
  for (const Case& c : {Case{0x2, 2}, Case{0x40002, 3}, Case{0x6, 1}, Case{0xE, 2}, Case{0x26, 2},
                        Case{0x1E, 1}, Case{0x0, 1}, Case{0x40000, 1}, Case{0x7FFFFFFD, 1}}) {
    EXPECT_EQ(ANLReachabilityChecker::statusForFlags(c.flags), c.status) << c.flags;
  }
}

// A table whose watch never runs anything: the test reports flags itself.
ANLReachabilityApi::Reference fakeCreate(const char*) { return reinterpret_cast<void*>(1); }
bool fakeSetCallback(ANLReachabilityApi::Reference, ANLReachabilityApi::Callback, void*) {
  return true;
}
bool fakeSchedule(ANLReachabilityApi::Reference, platform::RunLoop*) { return true; }
// The reference is the number 1 cast to a pointer, so nothing here may dereference or free it.
void fakeRelease(ANLReachabilityApi::Reference) {}
const ANLReachabilityApi kFakeApi{fakeCreate, fakeSetCallback, fakeSchedule, fakeSchedule,
                                  fakeRelease};

TEST(ANLReachabilityCheckerTest, ReportsEachChangeOnce) {
  EXPECT_EQ(ANLReachabilityChecker::initWithDelegate({}, ""), nullptr);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto checker = ANLReachabilityChecker::initWithDelegate(delegate, "collect.example");
  ASSERT_TRUE(checker);
  checker->setReachabilityApi(&kFakeApi);
  ASSERT_TRUE(checker->start());
  // Changing the table while the checker is active has no effect: the one it was started with
  // stays.
  checker->setReachabilityApi(&ANLReachabilityApi::defaultApi());
  EXPECT_EQ(checker->reachabilityApi(), &kFakeApi);
  checker->reachabilityFlagsChanged(0x2);
  checker->reachabilityFlagsChanged(0x2);
  checker->reachabilityFlagsChanged(0x0);
  checker->stop();
  EXPECT_EQ(checker->reachabilityStatus(), 0);
  ASSERT_TRUE(checker->start());
  checker->reachabilityFlagsChanged(0x2);
  // The repeated 0x2 adds nothing, 0x0 adds 1, and 0x2 after the restart adds 2. Stopping sets the
  // status to 0 without telling the delegate, so no 0 appears.
  EXPECT_EQ(delegate->statuses, (std::vector<std::int32_t>{2, 1, 2}));
}

TEST(ANLReachabilityCheckerTest, DefaultTableWatchesALoopbackHost) {
  auto checker = ANLReachabilityChecker::initWithDelegate({}, "127.0.0.1");
  EXPECT_TRUE(checker->start());
  EXPECT_TRUE(checker->isActive());
  checker->stop();
  EXPECT_FALSE(checker->isActive());
}

TEST(ANLErrorTest, CarriesDescriptionAndUnderlyingError) {
  auto error = ANLError::errorWithCode(7, platform::Error("inner", 3), "outer failed");
  EXPECT_EQ(error.domain, "viz.analytics.error");
  EXPECT_EQ(error.code, 7);
  EXPECT_EQ(error.localizedDescription(), "outer failed");
  // The cause is stored as a nested map. The fallback of 0 differs from the expected 3, so a
  // missing entry fails the check.
  EXPECT_EQ(error.userInfo[platform::kUnderlyingErrorKey]["code"].intOr(0), 3);
}

}  // namespace
