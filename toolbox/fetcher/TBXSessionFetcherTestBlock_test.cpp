/*
 * Checks a session fetcher whose reply comes from a test block instead of a server. The fixture
 * builds a fetcher with a canned response, body and error, starts it, and runs the main loop until
 * the completion has stored its result in the fixture, where the test reads it. A loopback server
 * stands by all the while, so its request count tells whether a fetch stayed off the network. The
 * later tests follow what a simulated fetch still does for real, such as reading body files,
 * reporting progress, starting retry delays and writing destination files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LimitScope.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "toolbox/fetcher/TBXSessionFetcher.h"

namespace {

using platform::Data;
using platform::OptionalError;
using platform::RunLoop;
using platform::URL;
using platform::net::HTTPURLResponse;

class TBXSessionFetcherTestBlockTest : public ::testing::Test {
 protected:
  // The block holds its own copies of the three values, because it is still needed after this
  // function has returned.
  std::shared_ptr<TBXSessionFetcher> fetcherAnswering(platform::net::ResponsePtr response,
                                                      std::optional<Data> data,
                                                      OptionalError error) {
    auto fetcher = TBXSessionFetcher::fetcherWithURLString(server_.url("/real"));
    fetcher->setSkipBackgroundTask(true);
    fetcher->setTestBlock([response, data, error](TBXSessionFetcher&, auto answer) {
      answer(response, data, error);
    });
    return fetcher;
  }

  std::shared_ptr<HTTPURLResponse> ok() {
    return std::make_shared<HTTPURLResponse>(*URL::fromString(server_.url("/real")), 200,
                                             platform::net::HTTPHeaders{});
  }

  // The wait looks at `done_`, which stays true after a run. A test that runs a second fetch must
  // clear it first, or the wait returns at once with the earlier result.
  void run(const std::shared_ptr<TBXSessionFetcher>& fetcher) {
    fetcher->beginFetchWithCompletionHandler([this](std::optional<Data> data, OptionalError error) {
      done_ = true;
      data_ = std::move(data);
      error_ = std::move(error);
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done_; }, zvtest::kHangSeconds));
  }

  zvtest::TempHome home_;
  zvtest::LoopbackServer server_;
  bool done_ = false;
  std::optional<Data> data_;
  OptionalError error_;
};

TEST_F(TBXSessionFetcherTestBlockTest, AnswersWithoutTheNetwork) {
  auto fetcher = fetcherAnswering(ok(), Data::fromString("canned"), std::nullopt);
  run(fetcher);
  EXPECT_FALSE(error_);
  EXPECT_EQ(data_->toString(), "canned");
  EXPECT_EQ(fetcher->statusCode(), 200);
  // No reply was set up for this address, and a count of zero shows that the server wasn't even
  // asked.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TBXSessionFetcherTestBlockTest, ThreeEmptyValuesLetTheRealRequestGo) {
  server_.on("GET", "/real", zvtest::Reply::text("real"));
  // With no response, data or error to hand back, the block declines, so the body comes from the
  // server and its count rises to 1.
  auto fetcher = fetcherAnswering(nullptr, std::nullopt, std::nullopt);
  run(fetcher);
  EXPECT_FALSE(error_);
  EXPECT_EQ(data_->toString(), "real");
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_FALSE(fetcher->testBlock());  // declined: the fetcher lets it go
}

TEST_F(TBXSessionFetcherTestBlockTest, TheGlobalBlockAnswersFetchersWithoutOne) {
  TBXSessionFetcher::setGlobalTestBlock([this](TBXSessionFetcher&, auto answer) {
    answer(ok(), Data::fromString("global"), std::nullopt);
  });
  auto fetcher = TBXSessionFetcher::fetcherWithURLString(server_.url("/real"));
  fetcher->setSkipBackgroundTask(true);
  run(fetcher);
  // The global block belongs to the class and captures this fixture, so it is cleared before the
  // fixture goes away. Otherwise a later fetcher without its own block would call into a destroyed
  // object.
  TBXSessionFetcher::setGlobalTestBlock(nullptr);
  EXPECT_EQ(data_->toString(), "global");
}

TEST_F(TBXSessionFetcherTestBlockTest, TestErrorsBetween200And399Succeed) {
  // The code 204 lies in the success range, so the fetch completes without an error although the
  // block supplied one.
  run(fetcherAnswering(ok(), Data::fromString("x"), platform::Error("test", 204)));
  EXPECT_FALSE(error_);

  done_ = false;
  zvtest::FakeClockScope clock;
  int delays = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
      kTBXSessionFetcherRetryDelayStartedNotification, nullptr, nullptr,
      [&](const auto&) { ++delays; });
  // A 503 in the status domain counts as worth retrying, so with retries enabled this fetch enters
  // a retry delay instead of completing.
  auto busy =
      fetcherAnswering(ok(), std::nullopt, platform::Error(kTBXSessionFetcherStatusDomain, 503));
  busy->setRetryEnabled(true);
  busy->beginFetchWithCompletionHandler([this](auto, OptionalError e) {
    done_ = true;
    error_ = e;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return delays == 1; }, zvtest::kHangSeconds));
  // The completion is held back while a retry is pending, so the flag must still be false once the
  // delay has been announced.
  EXPECT_FALSE(done_);
  // The callbacks capture the fixture and the local `delays`, so the pending retry is stopped and
  // the observer removed before either goes out of scope.
  busy->stopFetching();
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(TBXSessionFetcherTestBlockTest, AMissingBodyFileGivesItsReadError) {
  std::string path = home_.path() + "/body.txt";
  std::ofstream(path) << "body";
  auto fetcher = TBXSessionFetcher::fetcherWithURLString(server_.url("/real"));
  fetcher->setSkipBackgroundTask(true);
  fetcher->setBodyFileURL(URL::fileURLWithPath(path));
  // The file exists when its URL is set and goes only once the block runs, so the failure must
  // come from the later read. The good response given to `answer` doesn't hide it: the completion
  // still gets a POSIX error.
  fetcher->setTestBlock([&](TBXSessionFetcher&, auto answer) {
    std::filesystem::remove(path);  // gone before the simulated upload reads it
    answer(ok(), Data::fromString("x"), std::nullopt);
  });
  run(fetcher);
  ASSERT_TRUE(error_);
  EXPECT_EQ(error_->domain, platform::kPOSIXErrorDomain);
}

// A simulated fetch reads its body file up to the limit in force: a file of exactly the limit is
// read, one a byte larger fails the fetch.
TEST_F(TBXSessionFetcherTestBlockTest, ABodyFileIsReadUpToTheLimitInForce) {
  const std::string path = home_.path() + "/body.txt";
  std::ofstream(path) << "body";
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "a byte over the limit" : "at the limit");
    // The file holds 4 bytes, so a limit of 4 lets it through and a limit of 3 makes it one byte
    // too long. The scope lasts for the whole pass, which keeps the limit in force until the fetch
    // has read the file.
    zvtest::LimitScope limit(
        [&](platform::Limits& l) { l.files.fetcherBodyFileBytes = over ? 3 : 4; });
    auto fetcher = fetcherAnswering(ok(), Data::fromString("x"), std::nullopt);
    fetcher->setBodyFileURL(URL::fileURLWithPath(path));
    done_ = false;
    run(fetcher);
    EXPECT_EQ(static_cast<bool>(error_), over);
  }
}

// A report holds the bytes just sent, the running total and the expected total. The step is a
// third of the length, rounded up: 10 bytes go as 4, 4 and 2, 2 bytes as 1 and 1, and a single
// byte makes one report.
TEST_F(TBXSessionFetcherTestBlockTest, ProgressIsReportedInThirds) {
  using Report = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  struct Case {
    std::size_t length;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {1, {{1, 1, 1}}},
      {2, {{1, 1, 2}, {1, 2, 2}}},
      {10, {{4, 4, 10}, {4, 8, 10}, {2, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    done_ = false;
    auto fetcher = fetcherAnswering(ok(), Data::fromString("reply"), std::nullopt);
    fetcher->setBodyData(Data(std::vector<std::uint8_t>(c.length, 'b')));
    std::vector<Report> reports;
    fetcher->setSendProgressBlock(
        [&](std::int64_t bytes, std::int64_t total, std::int64_t expected) {
          reports.emplace_back(bytes, total, expected);
        });
    run(fetcher);
    EXPECT_EQ(reports, c.reports);
  }
}

TEST_F(TBXSessionFetcherTestBlockTest, ADestinationFileReceivesTheData) {
  auto fetcher = fetcherAnswering(ok(), Data::fromString("to disk"), std::nullopt);
  std::string path = home_.path() + "/Library/out/file.bin";
  fetcher->setDestinationFileURL(URL::fileURLWithPath(path));
  run(fetcher);
  EXPECT_FALSE(error_);
  // Data that went to the file isn't handed over a second time, neither to the completion nor
  // through `downloadedData`.
  EXPECT_FALSE(data_);
  EXPECT_FALSE(fetcher->downloadedData());
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "to disk");
}

TEST_F(TBXSessionFetcherTestBlockTest, PlaybackIncludesTheChallengeAndTheCache) {
  auto fetcher = fetcherAnswering(ok(), Data::fromString("canned"), std::nullopt);
  std::optional<platform::net::URLAuthenticationChallenge> challenge;
  std::optional<platform::net::CachedURLResponse> cached;
  // The fetcher is captured by reference, because a copy of the shared pointer inside the
  // fetcher's own block could keep it alive through itself.
  fetcher->setChallengeBlock([&](TBXSessionFetcher& asked, const auto& c, auto answer) {
    EXPECT_EQ(&asked, fetcher.get());
    challenge = c;
    answer(platform::net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
  });
  fetcher->setWillCacheURLResponseBlock([&](const auto& proposed, auto answer) {
    cached = proposed;
    answer(proposed);
  });
  run(fetcher);
  ASSERT_TRUE(challenge);
  const auto& space = challenge->protectionSpace;
  // No server took part, so the host, port and protocol of the challenge must come from the
  // request's own URL.
  EXPECT_EQ(space.host, "127.0.0.1");
  EXPECT_EQ(space.port, server_.port());
  EXPECT_EQ(space.protocol, "http");
  EXPECT_FALSE(space.realm);
  EXPECT_EQ(space.authenticationMethod, platform::net::kURLAuthenticationMethodHTTPBasic);
  EXPECT_FALSE(challenge->proposedCredential);
  EXPECT_EQ(challenge->previousFailureCount, 0);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->response->statusCode(), 200);
  EXPECT_EQ(cached->data.toString(), "canned");
}

}  // namespace
