/*
 * Runs TAGResourceLoader against a loopback server to check the address it builds and how replies
 * turn into results, failure codes and log lines, then checks the scheduler's timing on a clock
 * moved by hand. The loading tests attach a recording callback, start the load, run until the
 * callback is done or the hang limit passes, and compare what reached the callback, the log and
 * the server.
 */
#include "tagmanager/container/TAGResourceLoader.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "tagmanager/container/TAGContainerTestSupport.h"
#include "tagmanager/container/TAGResourceLoaderScheduler.h"
#include "testing/HangLimit.h"

namespace {

using tagtest::constantResource;

class TAGResourceLoaderTest : public tagtest::ContainerTest {
 protected:
  struct Callback : TAGResourceLoader::LoadCallback {
    void startLoad() override { ++starts; }
    void onSuccess(std::shared_ptr<const TAGPSupplementedResource> m) override { message = m; }
    void onFailure(int f) override { failure = f; }
    int starts = 0;
    std::shared_ptr<const TAGPSupplementedResource> message;
    std::optional<int> failure;
    // An engaged failure counts even if its code were 0. A success with a null message would not
    // count, and the wait would run to the hang limit.
    bool done() const { return message || failure; }
  };
};

TEST_F(TAGResourceLoaderTest, RequestAddress) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> previousVersion;
    std::string expected;
  };
  // A previous version of nothing but white space adds no pv, like an absent one. A given path
  // keeps its own query and gets v appended after it, with no second id.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/r?id=TAG-TEST&v=i92886563"},
      {std::nullopt, " \t\n", "/r?id=TAG-TEST&v=i92886563"},
      {std::nullopt, "7", "/r?id=TAG-TEST&v=i92886563&pv=7"},
      {std::nullopt, "a b&v=1", "/r?id=TAG-TEST&v=i92886563&pv=a%20b%26v%3D1"},
      {"/r?id=TAG-TEST&tm_auth=a&tm_preview=5", std::nullopt,
       "/r?id=TAG-TEST&tm_auth=a&tm_preview=5&v=i92886563"},
  };
  for (const auto& c : cases) {
    // A loader on the stack is enough here, since only the address is built and nothing is loaded.
    TAGResourceLoader loader(kId);
    loader.setCtfeUrlPathAndQuery(c.path);
    loader.setPreviousVersion(c.previousVersion);
    EXPECT_EQ(loader.ctfeUrl(), server_.baseURL() + c.expected);
  }
  // The id is escaped too: & becomes %26, = %3D, space %20 and # %23, so an id containing "&v=0"
  // cannot add a parameter of its own.
  EXPECT_EQ(TAGResourceLoader("A&v=0 #").ctfeUrl(),
            server_.baseURL() + "/r?id=A%26v%3D0%20%23&v=i92886563");
  // Without a bundle setting the built-in serving host applies.
  environment_.setBundle(platform::Bundle::withInfo(platform::Value::map({}), bundlePath_));
  EXPECT_EQ(TAGResourceLoader(kId).ctfeUrl(),
            "https://tagmanager.vesk.viz/r?id=TAG-TEST&v=i92886563");
}

TEST_F(TAGResourceLoaderTest, ABundleNamingNoServingAddressFetchesNothing) {
  useServer("");
  auto loader = std::make_shared<TAGResourceLoader>(kId);
  auto callback = std::make_shared<Callback>();
  loader->setCallback(callback);
  // Cleared after the setup, because the whole log is compared below and must hold just this
  // load's line.
  log_.clear();
  loader->loadResourceAsync();
  ASSERT_TRUE(runUntil([&] { return callback->done(); }, zvtest::kHangSeconds));
  EXPECT_EQ(callback->failure, kTAGLoadFailureNotAvailable);
  // The load fails before startLoad is reported, so a callback can get onFailure without a
  // startLoad before it.
  EXPECT_EQ(callback->starts, 0);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"D No serving address: container TAG-TEST is not fetched"});
}

TEST_F(TAGResourceLoaderTest, RepliesBecomeResultsOrFailureCodes) {
  struct Case {
    const char* name;
    zvtest::Reply reply;
    std::optional<int> failure;
    const char* line;
  };
  // An empty 200 is a success meaning no change, while a 200 that does not decode is an I/O error.
  // The last reply is one byte over the limit: if a saved copy could hold 1000 bytes, its framing
  // would take 1 + 10 + 2 + 1 + 2 = 16, leaving 984 for the resource, and the reply would have
  // 985.
  const Case cases[] = {
      {"200", tagtest::containerReply(constantResource({{"k", "v"}}, "4"), "fp"), std::nullopt,
       "V Load resource from network finished"},
      {"200 empty: no change", zvtest::Reply::text(""), std::nullopt,
       "V No change for container: TAG-TEST"},
      {"200 undecodable", zvtest::Reply::text("\x0a\xff\xff\xff\xff\x0f"), kTAGLoadFailureIOError,
       "the reply could not be decoded"},
      {"404", zvtest::Reply::text("", 404), kTAGLoadFailureServerError,
       "Make sure container_id:TAG-TEST is correct."},
      {"500", zvtest::Reply::text("", 500), kTAGLoadFailureIOError, "status code = 500"},
      {"over the size limit",
       zvtest::Reply::text(std::string(TAGResourceStorage::maximumSupplementedBytes() + 1, '\x0a')),
       kTAGLoadFailureNotAvailable, "W Error when loading resources from url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue("GET", "/r", c.reply);
    // Without this, a line logged by an earlier case could satisfy the check of a later one.
    log_.clear();
    auto loader = std::make_shared<TAGResourceLoader>(kId);
    auto callback = std::make_shared<Callback>();
    loader->setCallback(callback);
    loader->loadResourceAsync();
    ASSERT_TRUE(runUntil([&] { return callback->done(); }, zvtest::kHangSeconds));
    EXPECT_EQ(callback->starts, 1);
    EXPECT_EQ(callback->failure, c.failure);
    if (!c.failure) {
      // No change still delivers a message, one with an empty fingerprint, so the callback need
      // not expect null for it.
      EXPECT_EQ(callback->message->fingerprint(), c.reply.body.empty() ? "" : "fp");
    }
    EXPECT_TRUE(log_.contains(c.line)) << ::testing::PrintToString(log_.lines());
  }
  EXPECT_EQ(server_.lastRequest().target, "/r?id=TAG-TEST&v=i92886563");
}

TEST_F(TAGResourceLoaderTest, AFingerprintOfAnyTextReachesTheServerAsItIs) {
  server_.on("GET", "/r", zvtest::Reply::text("", 200));
  auto loader = std::make_shared<TAGResourceLoader>(kId);
  auto callback = std::make_shared<Callback>();
  loader->setCallback(callback);
  // The text contains "&v=2" on purpose: left unescaped, it would cut pv short and add a second v
  // to the query.
  loader->setPreviousVersion("fp 1&v=2");
  loader->loadResourceAsync();
  ASSERT_TRUE(runUntil([&] { return callback->done(); }, zvtest::kHangSeconds));
  EXPECT_FALSE(callback->failure);
  EXPECT_EQ(server_.lastRequest().param("pv"), "fp 1&v=2");
  EXPECT_EQ(server_.lastRequest().param("v"), "i92886563");
}

TEST_F(TAGResourceLoaderTest, RefusedConnectionIsFailureOne) {
  zvtest::LoopbackServer closed;
  useServer(closed.baseURL());
  // Stopped only after its address was taken, so the loader is pointed at a port where nothing
  // listens any more.
  closed.stop();
  auto loader = std::make_shared<TAGResourceLoader>(kId);
  auto callback = std::make_shared<Callback>();
  loader->setCallback(callback);
  loader->loadResourceAsync();
  ASSERT_TRUE(runUntil([&] { return callback->done(); }, zvtest::kHangSeconds));
  EXPECT_EQ(callback->failure, kTAGLoadFailureNotAvailable);
  EXPECT_TRUE(log_.contains("W Error when loading resources from url: " + closed.baseURL()));
}

TEST_F(TAGResourceLoaderTest, SchedulerKeepsOnlyTheLatestLoad) {
  auto scheduler = std::make_shared<TAGResourceLoaderScheduler>(kId);
  // No callback is set yet, so a direct request throws instead of starting a load nobody would
  // hear about.
  EXPECT_THROW(scheduler->requestResource(), platform::Exception);
  auto callback = std::make_shared<Callback>();
  scheduler->setLoadCallback(callback);
  scheduler->loadAfterDelay(1'000, "first");
  scheduler->loadAfterDelay(60'000, "second");
  // At 59 s the first load, due at 1 s, would long have fired had the second not replaced it; the
  // second is due at 60 s. No request so far therefore shows that the first was cancelled.
  clock_.advance(59);
  settle();
  EXPECT_EQ(server_.requestCount(), 0u);
  clock_.advance(1);
  ASSERT_TRUE(runUntil([&] { return callback->done(); }, zvtest::kHangSeconds));
  ASSERT_EQ(server_.requestCount(), 1u);
  // The version travels with its schedule: the replaced load's "first" must not be sent.
  EXPECT_EQ(server_.lastRequest().param("pv"), "second");

  scheduler->loadAfterDelay(0, std::nullopt);
  // Even a load with no delay waits for the run loop, so closing straight after scheduling still
  // stops it.
  scheduler->close();
  clock_.advance(1);
  // The callback is already done from the load before, so waiting on it would prove nothing; the
  // unchanged request count is the evidence.
  settle();
  EXPECT_EQ(server_.requestCount(), 1u);
}

}  // namespace
