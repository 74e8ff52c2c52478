#pragma once

// Helpers for the hit tests: waiting for the hit thread and reading the store from there.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/net/NetworkLinkMonitor.h"
#include "tagmanager/container/hits/TAGDataProvider.h"
#include "tagmanager/container/hits/TAGDispatchUtil.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"

namespace taghits_test {

// Returns once everything handed to the hit thread so far has run, and the timers that were
// due meanwhile have fired (they fire after the tasks of the same run-loop pass).
inline void syncHitThread() {
  for (int pass = 0; pass < 2; ++pass) TAGDispatchUtil::background([] {}, true);
}

template <class F>
auto onHitThread(F&& f) {
  decltype(f()) result{};
  TAGDispatchUtil::background([&] { result = f(); }, true);
  return result;
}

// Runs the predicate on the hit thread until it holds; fails the test past the hang limit.
template <class F>
void waitOnHitThread(F&& predicate) {
  auto deadline = zvtest::hangDeadline();
  while (!onHitThread(predicate)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the hit thread never reached the awaited state";
      return;
    }
    std::this_thread::yield();
  }
}

// A copy of one stored hit, taken on the hit thread.
struct StoredHit {
  std::string url;
  std::optional<platform::Date> timestamp;
  std::optional<platform::Date> dispatchTime;
  std::optional<platform::Date> lastDispatchTime;
};

inline std::vector<StoredHit> storedHits(TAGDataProvider& store) {
  std::promise<std::vector<StoredHit>> done;
  store.fetchHitsWithLimit(0, [&](std::optional<std::vector<TAGHit>> hits) {
    std::vector<StoredHit> copies;
    if (!hits) ADD_FAILURE() << "the store delivered no list";
    for (const auto& hit : hits ? *hits : std::vector<TAGHit>{}) {
      copies.push_back({hit.dispatchURL().value_or(""), hit.timestamp(), hit.dispatchTime(),
                        hit.lastDispatchTime()});
    }
    done.set_value(std::move(copies));
  });
  return done.get_future().get();
}

inline std::vector<std::string> storedURLs(TAGDataProvider& store) {
  std::vector<std::string> urls;
  for (const auto& hit : storedHits(store)) urls.push_back(hit.url);
  return urls;
}

// A scripted reply the server holds back until releaseHeldReplies().
inline zvtest::Reply heldReply() {
  zvtest::Reply reply;
  reply.hold = true;
  return reply;
}

// A network link that is up, so reachability never reports a change.
class LinkUp : public platform::net::NetworkLinkMonitor {
 public:
  platform::net::NetworkStatus linkStatus() const override {
    return platform::net::NetworkStatus::ReachableViaWiFi;
  }
};

}  // namespace taghits_test
