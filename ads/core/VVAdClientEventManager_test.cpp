/*
 * Checks the event log through its public functions: order, single delivery, the shape of error
 * events and behaviour under threads. The log is shared by the whole process, so the fixture
 * empties it before each test, and a fake clock makes the stamped times predictable.
 */
#include "ads/core/VVAdClientEventManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/foundation/JSON.h"
#include "testing/FakeClockScope.h"

namespace {

class VVAdClientEventManagerTest : public ::testing::Test {
 protected:
  // Discards whatever earlier tests in the same process left behind; otherwise the exact JSON
  // comparisons would see foreign events.
  VVAdClientEventManagerTest() { VVAdClientEventManager::dumpClientEventsToJson(); }
  // The .75 is there to show that creation cuts the fraction: the tests expect 1700000000, not
  // 1700000001.
  zvtest::FakeClockScope clock_{platform::Date::fromUnix(1'700'000'000.75)};
};

TEST_F(VVAdClientEventManagerTest, ADrainTakesTheEventsInOrderOnce) {
  for (const char* message : {"a", "b", "c"}) {
    VVAdClientEventManager::addClientEvent(
        VVAdClientEventManager::createErrorEventWithMessage(message));
  }
  VVAdClientEventManager::addClientEvent(VVAdClientEventManager::createEventName(
      "bounceback", platform::Value::map({{"AdAction", "1"}}), "r1"));
  EXPECT_EQ(VVAdClientEventManager::dumpClientEventsToJson(),
            R"([{"name":"error","data":{"error_msg":"a"},"time":1700000000,"request_id":""},)"
            R"({"name":"error","data":{"error_msg":"b"},"time":1700000000,"request_id":""},)"
            R"({"name":"error","data":{"error_msg":"c"},"time":1700000000,"request_id":""},)"
            R"({"name":"bounceback","data":{"AdAction":"1"},"time":1700000000,"request_id":"r1"}])");
  // The first dump took everything, so a second one gives the empty string rather than "[]".
  EXPECT_EQ(VVAdClientEventManager::dumpClientEventsToJson(), "");
}

TEST_F(VVAdClientEventManagerTest, ExceptionEventsCarryNameAndReasonWithUserInfo) {
  struct Case {
    platform::Exception exception;
    const char* ex;
    const char* exMsg;
  };
  // Without user info the message ends in "(null)"; with it, the compact JSON follows the reason
  // after one space. An empty exception name is kept as it is.
  const Case cases[] = {
      {platform::Exception("InvalidOperationException", "R"), "InvalidOperationException",
       "R (null)"},
      {platform::Exception("", "R", platform::Value::map({{"k", "v"}})), "", R"(R {"k":"v"})"},
  };
  for (const auto& c : cases) {
    auto event = VVAdClientEventManager::createErrorEventWithException(c.exception);
    EXPECT_EQ(event->name(), "error");
    EXPECT_EQ(event->data(), platform::Value::map({{"ex", c.ex}, {"ex_msg", c.exMsg}}));
    EXPECT_EQ(event->requestId(), "");
    EXPECT_EQ(event->time(), 1'700'000'000.0);
  }
}

TEST_F(VVAdClientEventManagerTest, EventsAddedDuringDrainsAreNeitherLostNorDoubled) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::atomic<bool> done{false};
  // A multiset keeps duplicates, so an event delivered twice raises the count. It has no lock: the
  // drainer thread alone uses it until it is joined, and the main thread only afterwards.
  std::multiset<std::string> seen;
  auto collect = [&](const std::string& json) {
    if (json.empty()) return;
    auto events = platform::JSON::parse(json).value();
    for (const auto& event : *events.asList()) {
      seen.insert(event["data"]["error_msg"].stringOr(""));
    }
  };
  std::thread drainer([&] {
    while (!done) collect(VVAdClientEventManager::dumpClientEventsToJson());
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Each message is unique, from "0:0" to "3:249", so a repeated text can only mean a
        // repeated delivery.
        VVAdClientEventManager::addClientEvent(VVAdClientEventManager::createErrorEventWithMessage(
            std::to_string(t) + ":" + std::to_string(i)));
      }
    });
  }
  for (auto& p : producers) p.join();
  // Set only after the producers have been joined, so the drainer competes with them for as long
  // as they run.
  done = true;
  drainer.join();
  // Picks up events added after the drainer's last dump; without it they would look lost.
  collect(VVAdClientEventManager::dumpClientEventsToJson());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  // The total of 1000 alone would miss one lost event balanced by one doubled event. Equal sizes
  // of the set and the multiset rule that out.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

}  // namespace
