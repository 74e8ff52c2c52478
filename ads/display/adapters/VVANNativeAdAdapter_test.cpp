/*
 * Drives the native adapter against a loopback server and a fake clock, and checks two records:
 * the delegate calls kept by the listener and the requests seen by the server. Each test builds
 * its data from one complete ad and changes only the part under test. Requests arrive
 * asynchronously, so a test waits for the expected number before it reads them, and sorts those
 * that are sent together.
 */
#include "ads/display/adapters/VVANNativeAdAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "testing/FakeClockScope.h"
#include "testing/LoopbackServer.h"

namespace {

using platform::Value;

// Writes each callback as a short word in order of arrival, with the code added to a failure, so a
// test can compare the whole sequence at once. Callbacks not overridden here, such as the end of a
// click's handling, leave no entry.
class NativeAdapterListener : public VVDisplayAdAdapterDelegate {
 public:
  void adapterDidClick(VVDisplayAdAdapter&, const std::optional<std::string>&, bool) override {
    calls.push_back("click");
  }
  void adapterDidLoad(VVDisplayAdAdapter&) override { calls.push_back("load"); }
  void adapterDidFailWithError(VVDisplayAdAdapter&, const platform::Error& e) override {
    calls.push_back("fail " + std::to_string(e.code));
  }
  void adapterWillLogImpression(VVDisplayAdAdapter&) override { calls.push_back("impression"); }
  std::vector<std::string> calls;
};

class NativeAdapterTest : public ::testing::Test {
 protected:
  NativeAdapterTest() {
    // Both methods are answered because the view report goes out as a POST and the other reports
    // as GETs.
    for (const char* path : {"/imp", "/t1", "/t2", "/view", "/play", "/skip"}) {
      server_.on("GET", path, zvtest::Reply::text(""));
      server_.on("POST", path, zvtest::Reply::text(""));
    }
  }
  Value nativeData() const {
    return Value::map(
        {{"title", "T"},
         {"call_to_action", "Go"},
         {"icon", Value::map({{"url", server_.url("/icon.png")}})},
         {"image", Value::map({{"url", server_.url("/cover.png")}})},
         {"impression_report_url", server_.url("/imp")},
         {"native_view_report_url", server_.url("/view")},
         {"snapshot_log_delay_second", 4},
         {"video_play_report_url", server_.url("/play")},
         {"video_skip_report_url", server_.url("/skip")},
         {"trackers", Value::list({Value::map(
                          {{"type", "impression"},
                           {"urls", Value::list({server_.url("/t1"), server_.url("/t2")})}})})}});
  }
  // The adapter is made as a shared_ptr because loading calls shared_from_this(), and the listener
  // is set first because the answer comes inside loadAdData().
  std::shared_ptr<VVANNativeAdAdapter> loaded(const Value& data) {
    auto adapter = std::make_shared<VVANNativeAdAdapter>();
    adapter->setDelegate(listener_);
    adapter->loadAdData(data, VVAdSize{}, 0, std::string("P"), 0);
    return adapter;
  }
  std::vector<std::string> paths() const {
    // Drains the main loop first, so that work already queued there is done before the requests
    // are read.
    platform::RunLoop::main().drain();
    std::vector<std::string> seen;
    for (const auto& request : server_.requests())
      seen.push_back(request.method + " " + request.path);
    return seen;
  }

  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer server_;
  std::shared_ptr<NativeAdapterListener> listener_ = std::make_shared<NativeAdapterListener>();
};

TEST_F(NativeAdapterTest, TheRegistryGivesItForNativePlacementsAndItAnswersInsideTheLoad) {
  EXPECT_TRUE(std::dynamic_pointer_cast<VVANNativeAdAdapter>(
      VVAdAdapterManager::adapterInstanceForId("AN", 3)));
  Value noTitle = nativeData();
  // The title is the only thing removed, so the failure can come from nothing else.
  noTitle.asMap()->erase("title");
  const std::vector<std::pair<Value, std::string>> cases = {
      {nativeData(), "load"}, {noTitle, "fail 1001"}, {Value("not a map"), "fail 1001"}};
  for (const auto& [data, expected] : cases) {
    listener_->calls.clear();
    auto adapter = loaded(data);
    // The main loop is not run between the load and this check, so a matching entry proves the
    // answer came before loadAdData() returned. The single entry also rules out a second answer.
    EXPECT_EQ(listener_->calls, std::vector<std::string>{expected}) << expected;
    // The processor exists after a failed load too, as it is created before the data is examined.
    EXPECT_TRUE(adapter->commandProcessor());
  }
}

TEST_F(NativeAdapterTest, ReportsGoOutOnceEachWithTheSnapshotAfterItsDelay) {
  auto adapter = loaded(nativeData());
  VVAdPostData post;
  post.set("view", "{}");
  adapter->onImpressionWithExtraData(Value::map({{"nhs", "0"}}), post);
  // The second impression must add nothing: no delegate call, no ping and no second view report.
  adapter->onImpressionWithExtraData(Value::map({{"nhs", "0"}}), post);
  // One impression URL and two trackers make three; the view report is still waiting for its
  // delay.
  ASSERT_TRUE(server_.waitForRequests(3));
  // The pings go out together, so the server may see them in any order.
  auto sent = paths();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /imp", "GET /t1", "GET /t2"}));
  EXPECT_EQ(listener_->calls, (std::vector<std::string>{"load", "impression"}));

  // Matches the snapshot_log_delay_second of 4 in the data, and the view report becomes the fourth
  // request.
  clock_.advance(4);
  ASSERT_TRUE(server_.waitForRequests(4));
  EXPECT_EQ(paths().back(), "POST /view");

  // Two rounds of play and skip add one request each, so the total goes from 4 to 6.
  for (int i = 0; i < 2; ++i) {
    adapter->onVideoPlayWithExtraData(Value());
    adapter->onVideoSkipWithExtraData(Value());
  }
  ASSERT_TRUE(server_.waitForRequests(6));
  platform::RunLoop::main().drain();
  EXPECT_EQ(server_.requests().size(), 6u);
  EXPECT_TRUE(adapter->hasLoggedVideoPlay() && adapter->hasLoggedVideoSkip());
}

TEST_F(NativeAdapterTest, EveryClickReachesTheListenerAndTheFirstIsReported) {
  for (const char* path : {"/click", "/c1", "/c2"})
    server_.on("GET", path, zvtest::Reply::text(""));
  // Lets the application accept https links, which the link case below opens outside the app.
  platform::Application::sharedApplication()->setOpenableSchemes({"https"});
  auto withCommand = [&](const std::string& command) {
    Value data = nativeData();
    data.set("vvad_command", command);
    data.set("click_report_url", server_.url("/click"));
    // Replaces the impression trackers of the base data, leaving click trackers only.
    data.set("trackers", Value::list({Value::map(
                             {{"type", "click"},
                              {"urls", Value::list({server_.url("/c1"), server_.url("/c2")})}})}));
    return data;
  };
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> calls;
    bool reported;
  };
  // The link case expects "click" twice because the delegate hears each click; "close" is not a
  // click, so only the load remains.
  const Case cases[] = {
      {"a link opened outside",
       "vvad://open_link?link=https%3A%2F%2Fads.test%2Fland",
       {"load", "click", "click"},
       true},
      {"close", "vvad://close", {"load"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are cleared and a new adapter is loaded for each case, so nothing carries over
    // from the one before.
    server_.clearRequests();
    listener_->calls.clear();
    auto adapter = loaded(withCommand(c.command));
    // With no view controller there is nothing to present the browser on, so the processor opens
    // the link outside the app.
    for (int i = 0; i < 2; ++i)
      adapter->onClickForViewController(nullptr, Value::map({{"x", "1"}}));
    EXPECT_EQ(listener_->calls, c.calls);
    EXPECT_EQ(adapter->hasLoggedClick(), c.reported);
    // A video play goes out after whatever the clicks sent.
    adapter->onVideoPlayWithExtraData(Value());
    // Four are /click, /c1, /c2 and /play; for "close" only /play is sent. Seeing /play without
    // the others shows that the clicks sent nothing.
    const std::size_t expected = c.reported ? 4 : 1;
    ASSERT_TRUE(server_.waitForRequests(expected));
    auto sent = paths();
    std::sort(sent.begin(), sent.end());
    if (c.reported) {
      EXPECT_EQ(sent, (std::vector<std::string>{"GET /c1", "GET /c2", "GET /click", "GET /play"}));
      // The link arrives percent-encoded in the command and must be opened decoded.
      EXPECT_EQ(platform::Application::sharedApplication()->openedURLs().back().absoluteString(),
                "https://ads.test/land");
      for (const auto& request : server_.requests()) {
        // Only the click report carries the extra data; the trackers are sent without it.
        if (request.path == "/click") {
          EXPECT_EQ(request.param("x"), "1");
        }
      }
    } else {
      EXPECT_EQ(sent, (std::vector<std::string>{"GET /play"}));
    }
  }
}

// The data has both a view report URL and a delay, so the empty post data alone is what keeps the
// timer from being made.
TEST_F(NativeAdapterTest, EmptyPostDataStartsNoSnapshotReport) {
  auto adapter = loaded(nativeData());
  adapter->onImpressionWithExtraData(Value(), VVAdPostData{});
  EXPECT_FALSE(adapter->snapshotTimer());
}

}  // namespace
