/*
 * Checks when an opener hands its container over, to whom and how often, using a scripted server
 * and a clock that the tests advance by hand. Replies are mostly held back, so a test decides
 * whether the saved copy, the network or the time-out comes first. settle and runUntil let queued
 * work run before an expectation reads the notifier. The first tests also check that a later event
 * does not call the notifier again.
 */
#include "tagmanager/container/TAGOpener.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "tagmanager/container/TAGContainerTestSupport.h"
#include "testing/HangLimit.h"

namespace {

using tagtest::constantResource;
using tagtest::ContainerTest;
using tagtest::RecordingNotifier;

using TAGOpenerTest = ContainerTest;

// Which value the app sees, and when: after the saved copy was read, after the network replied,
// or only when the 2 s time-out fired.
TEST_F(TAGOpenerTest, WaitPoliciesAndTimeOut) {
  enum class Network { Fresh, NotFound, ServerError, Held };
  enum class By { SavedCopy, Network, TimeOut };
  struct Case {
    const char* name;
    int openType;
    std::optional<double> savedAgeHours;
    Network network;
    By notifiedBy;
    const char* value;
  };
  // Type 1 accepts a saved copy of 2 h but not one of 20 h, as its limit is 12 h; type 0 accepts
  // the 20 h one. A failed fetch also ends the wait: after a 404 the app gets the old saved value,
  // and after a 500 with nothing saved the bundled one.
  const Case cases[] = {
      {"bundle only", 1, std::nullopt, Network::Held, By::TimeOut, "bundle"},
      {"saved copy newer than 12 h", 1, 2, Network::Held, By::SavedCopy, "saved"},
      {"old saved copy waits for the network", 1, 20, Network::Fresh, By::Network, "network"},
      {"old saved copy, network 404", 1, 20, Network::NotFound, By::Network, "saved"},
      {"no saved copy, network 500", 1, std::nullopt, Network::ServerError, By::Network, "bundle"},
      {"old saved copy, network slow", 1, 20, Network::Held, By::TimeOut, "saved"},
      {"open type 0 takes any saved copy", 0, 20, Network::Held, By::SavedCopy, "saved"},
      {"open type 0 without saved copy", 0, std::nullopt, Network::Fresh, By::Network, "network"},
  };
  std::mutex repliesMutex;
  std::map<std::string, zvtest::Reply> replies;
  // The reply is looked up by id when the request arrives, so a case must put its reply in the map
  // before it opens the container; at throws for an unknown id.
  server_.on("GET", "/r", [&](const zvtest::RecordedRequest& request) {
    std::lock_guard lock(repliesMutex);
    return replies.at(request.param("id"));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("TAG-") + std::to_string(&c - cases);
    writeBundleFile(id + ".json", R"({"k": "bundle"})");
    if (c.savedAgeHours)
      writeSaved(constantResource({{"k", "saved"}}, "2"), *c.savedAgeHours * 3600, id);
    zvtest::Reply reply = zvtest::Reply::text("", 500);
    switch (c.network) {
      case Network::Fresh:
        reply = tagtest::containerReply(constantResource({{"k", "network"}}, "3"), "fp3");
        break;
      case Network::NotFound:
        reply.status = 404;
        break;
      case Network::ServerError:
        break;
      case Network::Held:
        break;
    }
    // Every reply waits until the saved copy has been looked at; held ones until the end.
    reply.hold = true;
    {
      std::lock_guard lock(repliesMutex);
      replies[id] = reply;
    }
    auto notifier = std::make_shared<RecordingNotifier>();
    TAGOpener::openContainerWithId(id, manager_, c.openType, std::nullopt, notifier);
    auto container = manager_->getContainerById(id);
    ASSERT_NE(container, nullptr);
    settle();  // the saved copy is read and installed
    // With the replies held and the clock still, only a saved copy that satisfies the policy can
    // have served the notifier by now.
    EXPECT_EQ(notifier->containers.size(), c.notifiedBy == By::SavedCopy ? 1u : 0u);
    if (c.network != Network::Held) {
      // Matching on the id rather than on a count keeps the requests of earlier cases from ending
      // this wait.
      ASSERT_TRUE(runUntil(
          [&] {
            for (const auto& request : server_.requests()) {
              if (request.param("id") == id) return true;
            }
            return false;
          },
          zvtest::kHangSeconds));
      server_.releaseHeldReplies();
      EXPECT_TRUE(runUntil([&] { return !notifier->containers.empty(); }, zvtest::kHangSeconds));
    }
    // At 1.9 s, just short of the 2 s default, the time-out cases must still be waiting and the
    // others already served. The further 0.1 s reaches the time-out, after which the count must be
    // exactly 1 in every case.
    clock_.advance(1.9);
    EXPECT_EQ(notifier->containers.size(), c.notifiedBy == By::TimeOut ? 0u : 1u);
    clock_.advance(0.1);
    ASSERT_EQ(notifier->containers.size(), 1u);
    EXPECT_EQ(notifier->containers[0], container);
    EXPECT_EQ(container->stringForKey("k"), c.value);
    server_.releaseHeldReplies();
    container->close();
  }
}

TEST_F(TAGOpenerTest, LateNetworkResultUpdatesTheContainerAfterTheTimeOut) {
  zvtest::Reply reply = tagtest::containerReply(constantResource({{"k", "network"}}, "3"), "fp");
  reply.hold = true;
  server_.on("GET", "/r", reply);
  auto notifier = std::make_shared<RecordingNotifier>();
  TAGOpener::openContainerWithId(kId, manager_, kTAGOpenTypePreferFresh, std::nullopt, notifier);
  // The request must be out before the clock moves, so that the time-out overtakes a fetch in
  // progress.
  ASSERT_TRUE(runUntil([&] { return server_.requestCount() == 1; }, zvtest::kHangSeconds));
  clock_.advance(2);
  ASSERT_EQ(notifier->containers.size(), 1u);
  auto container = notifier->containers[0];
  // The test writes no bundle or saved copy, so the container served at the time-out is a default
  // one that gives an empty string for the key.
  EXPECT_TRUE(container->isDefault());
  EXPECT_EQ(container->stringForKey("k"), "");
  server_.releaseHeldReplies();
  // The late reply changes the container already handed over, so the app keeps its pointer and
  // needs no second call.
  EXPECT_TRUE(
      runUntil([&] { return container->stringForKey("k") == "network"; }, zvtest::kHangSeconds));
  EXPECT_FALSE(container->isDefault());
  EXPECT_EQ(notifier->containers.size(), 1u);
}

TEST_F(TAGOpenerTest, OpenersOfOneIdAreServedTogetherInOrder) {
  std::vector<int> order;
  struct Notifier : TAGContainerOpenerNotifier {
    Notifier(std::vector<int>& order, int n) : order(order), n(n) {}
    void containerAvailable(const std::shared_ptr<TAGContainer>&) override { order.push_back(n); }
    std::vector<int>& order;
    int n;
  };
  zvtest::Reply held = zvtest::Reply::text("", 500);
  held.hold = true;
  server_.on("GET", "/r", held);
  TAGOpener::openContainerWithId(kId, manager_, 1, std::nullopt,
                                 std::make_shared<Notifier>(order, 1));
  // This opener joins the first one's list, so its own 5 s and open type have no say: both are
  // served when the first one's 2 s have passed.
  TAGOpener::openContainerWithId(kId, manager_, 0, 5.0, std::make_shared<Notifier>(order, 2));
  settle();
  clock_.advance(2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Once served, a later opener gets the open container at once.
  TAGOpener::openContainerWithId(kId, manager_, 1, std::nullopt,
                                 std::make_shared<Notifier>(order, 3));
  // Nothing runs the queues or moves the clock before this check, so the notifier must have been
  // called inside openContainerWithId.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  server_.releaseHeldReplies();
}

// An opener whose container closed before it served anyone (its time-out still to come) leaves
// the callers of a later opener of the id to that opener: they get the open container, never
// the closed one.
TEST_F(TAGOpenerTest, AnEarlierOpenersTimeOutServesNoLaterOpenersCallers) {
  zvtest::Reply held = zvtest::Reply::text("", 500);
  held.hold = true;
  server_.on("GET", "/r", held);
  auto first = std::make_shared<RecordingNotifier>();
  // On the test's clock the first opener starts at 0 and times out at 2, its container closes at
  // 0, and the second opener starts at 1 and times out at 3.
  TAGOpener::openContainerWithId(kId, manager_, kTAGOpenTypePreferFresh, std::nullopt, first);
  ASSERT_TRUE(runUntil([&] { return server_.requestCount() == 1; }, zvtest::kHangSeconds));
  auto closed = manager_->getContainerById(kId);
  ASSERT_TRUE(closed);
  closed->close();

  clock_.advance(1);
  auto second = std::make_shared<RecordingNotifier>();
  TAGOpener::openContainerWithId(kId, manager_, kTAGOpenTypePreferFresh, std::nullopt, second);
  settle();
  clock_.advance(1);  // the first opener's time-out
  settle();
  EXPECT_TRUE(second->containers.empty());
  clock_.advance(1);  // the second's
  ASSERT_EQ(second->containers.size(), 1u);
  EXPECT_NE(second->containers[0], closed);
  EXPECT_EQ(second->containers[0], manager_->getContainerById(kId));
  server_.releaseHeldReplies();
}

TEST_F(TAGOpenerTest, ArgumentsAreCheckedAndTimeOutsWarned) {
  auto notifier = std::make_shared<RecordingNotifier>();
  struct Case {
    std::string id;
    bool manager;
    bool notifier;
    const char* error;
  };
  // The first row breaks three rules at once yet expects a single line: the id is checked first,
  // and the first error ends the call.
  const Case cases[] = {
      {"", false, false, "E containerId must be non-nil"},
      {kId, false, true, "E tagManager must be non-nil"},
      {kId, true, false, "E notifier must be non-nil"},
  };
  for (const auto& c : cases) {
    log_.clear();
    TAGOpener::openContainerWithId(c.id, c.manager ? manager_ : nullptr, 1, std::nullopt,
                                   c.notifier ? notifier : nullptr);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{c.error});
  }
  EXPECT_EQ(TAGOpener::openContainerWithId("", manager_, 1, std::nullopt), nullptr);
  EXPECT_TRUE(manager_->containers().empty());

  log_.clear();
  TAGOpener::openContainerWithId(kId, manager_, 1, 150.0, notifier);
  EXPECT_TRUE(
      log_.contains("W Excessive timeout detected (150.000000). Timeout should be in seconds."));
}

TEST_F(TAGOpenerTest, FutureAnswersOnceTheNetworkReplies) {
  server_.on("GET", "/r", tagtest::containerReply(constantResource({{"k", "network"}}, "3"), "fp"));
  auto future = TAGOpener::openContainerWithId(kId, manager_, 1, std::nullopt);
  ASSERT_NE(future, nullptr);
  EXPECT_FALSE(future->isDone());
  // get runs this thread's run loop until the container is handed over. The clock never moves, so
  // the network reply completes the future, not the time-out.
  auto container = future->get();
  EXPECT_TRUE(future->isDone());
  EXPECT_EQ(container->stringForKey("k"), "network");
}

}  // namespace
