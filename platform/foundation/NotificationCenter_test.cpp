/*
 * Tests delivery by NotificationCenter and by Observable: which observers a post reaches, on which
 * thread they run, and what a removal made from inside an observer stops. The observers write into
 * locals captured by reference, and the assertions read those locals after the post or set has
 * returned or the posting threads are joined. Where a test needs a queue, HeldExecutor keeps the
 * deliveries back, so the test itself decides when they run. The Observable tests turn the calls
 * into strings, which lets one table compare values, absences and order together.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "platform/foundation/Observable.h"

namespace platform {
namespace {

// Holds queued deliveries until the test runs them.
class HeldExecutor : public Executor {
 public:
  void execute(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  // Takes the task off the deque before calling it, so a task that queues another one works on a
  // consistent deque, and the loop goes on to run the newcomer too.
  void runAll() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  std::deque<std::function<void()>> tasks;
};

TEST(NotificationCenterTest, DeliversByNameAndObjectFilterInOrderOfRegistration) {
  NotificationCenter center;
  int sender = 0, other = 0;
  std::vector<std::string> calls;
  auto record = [&](std::string tag) {
    // The tag is captured by copy because record's parameter is gone once record returns, while
    // the observer lives on in the center.
    return [&calls, tag](const Notification& n) { calls.push_back(tag + ":" + n.name); };
  };
  center.addObserverForName("RESEntityListChanged", nullptr, nullptr, record("any-sender"));
  center.addObserverForName("RESEntityListChanged", &sender, nullptr, record("from-sender"));
  center.addObserverForName("", nullptr, nullptr, record("all"));
  center.addObserverForName("Other", nullptr, nullptr, record("other-name"));

  center.post("RESEntityListChanged", &sender);
  center.post("RESEntityListChanged", &other);
  // A null object and an unknown name: the two RESEntityListChanged observers and the Other
  // observer fail on the name, so just the empty-name observer remains.
  center.post("Unwatched");
  // Three calls come from the first post, two from the second, where &other fails the &sender
  // filter, and one from the third. The exact order also proves that delivery follows
  // registration.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "any-sender:RESEntityListChanged", "from-sender:RESEntityListChanged",
                       "all:RESEntityListChanged", "any-sender:RESEntityListChanged",
                       "all:RESEntityListChanged", "all:Unwatched"}));
}

TEST(NotificationCenterTest, RunsObserversOnThePostingThreadWithObjectAndUserInfo) {
  NotificationCenter center;
  std::thread::id ranOn;
  std::shared_ptr<std::string> received;
  Value info;
  center.addObserverForName("Ping", nullptr, nullptr, [&](const Notification& n) {
    ranOn = std::this_thread::get_id();
    received = n.objectAs<std::string>();
    info = n.userInfo;
  });
  auto payload = std::make_shared<std::string>("sender");
  std::thread::id poster;
  // Posting from a second thread tells the posting thread apart from the test's own. The join
  // comes before the captured locals are read, so they need no lock.
  std::thread([&] {
    poster = std::this_thread::get_id();
    // The shared_ptr selects the template overload of post, which fills objectRef. With a raw
    // pointer objectRef would stay null and objectAs would give back an empty pointer.
    center.post("Ping", payload, Value::map({{"count", 2}}));
  }).join();
  EXPECT_EQ(ranOn, poster);
  // Comparing shared_ptrs compares addresses, so this checks that the very same object came back,
  // not an equal string.
  EXPECT_EQ(received, payload);
  EXPECT_EQ(info["count"], Value(2));
}

TEST(NotificationCenterTest, AnObserverRemovedDuringDeliveryIsNotCalledAfterwards) {
  NotificationCenter center;
  HeldExecutor queue;
  int owner = 0;
  int first = 0, second = 0, queued = 0, owned = 0;
  // Declared ahead of the observers so that the first lambda can capture them by reference and
  // read the values assigned after it was created.
  NotificationToken secondToken, queuedToken, firstToken;
  // Registered first, so it runs before the other observers of the same post and its removals can
  // still affect them.
  firstToken = center.addObserverForName("Changed", nullptr, nullptr, [&](const Notification&) {
    ++first;
    center.removeObserver(secondToken);  // later in this same post
    center.removeObserver(queuedToken);  // its delivery is already queued
    center.removeObserver(&owner);
    center.removeObserver(firstToken);  // itself
  });
  // The executor lives on the stack, so the shared_ptr gets a deleter that does nothing; the
  // default one would delete a local variable.
  queuedToken =
      center.addObserverForName("Changed", nullptr, std::shared_ptr<Executor>(&queue, [](auto*) {}),
                                [&](const Notification&) { ++queued; });
  secondToken = center.addObserverForName("Changed", nullptr, nullptr,
                                          [&](const Notification&) { ++second; });
  center.addObserver(&owner, "Changed", nullptr, [&](const Notification&) { ++owned; });

  center.post("Changed");
  queue.runAll();
  // The second round shows that the first observer's removal of itself holds: its count stays at
  // 1.
  center.post("Changed");
  queue.runAll();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenterTest, ConcurrentPostsAndRemovalsAreSafe) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto token =
            center.addObserverForName("N", nullptr, nullptr, [&](const Notification&) { ++calls; });
        center.post("N");
        center.removeObserver(token);
      }
    });
  for (auto& t : threads) t.join();
  // Four threads with 500 posts make 2000, and a thread's own observer is registered while it
  // posts, so each post gives at least one call. Posts can also reach observers of other threads,
  // hence a lower bound and not an exact count.
  EXPECT_GE(calls.load(), 2000);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(ObservableTest, OptionsSelectWhichValuesObserversSee) {
  struct Case {
    unsigned options;
    std::vector<std::string> expected;  // "prior|old|new" per call, "-" for absent
  } cases[] = {
      {kObservingNew, {"n|-|2"}},
      {kObservingOld, {"n|1|-"}},
      {kObservingNew | kObservingOld, {"n|1|2"}},
      {kObservingNew | kObservingInitial, {"n|-|1", "n|-|2"}},
      {kObservingOld | kObservingInitial, {"n|-|-", "n|1|-"}},
      {kObservingOld | kObservingPrior | kObservingNew, {"p|1|-", "n|1|2"}},
  };
  for (const auto& c : cases) {
    // A fresh Observable starting at 1 for each case, so the change under test is 1 to 2. With
    // old, prior and new asked for, set(2) first records "p|1|-" and then "n|1|2".
    Observable<int> volume(1);
    std::vector<std::string> calls;
    volume.observe(c.options, [&](const ObservedChange<int>& change) {
      auto show = [](const std::optional<int>& v) { return v ? std::to_string(*v) : "-"; };
      calls.push_back(std::string(change.isPrior ? "p" : "n") + "|" + show(change.oldValue) + "|" +
                      show(change.newValue));
    });
    volume.set(2);
    EXPECT_EQ(calls, c.expected) << c.options;
    EXPECT_EQ(volume.value(), 2);
  }
}

TEST(ObservableTest, RemovalDuringNotificationStopsLaterObservers) {
  Observable<std::string> title("a");
  int later = 0;
  // Ids start at 1, so 0 matches no observer until the real token is assigned below.
  Observable<std::string>::Token laterToken = 0;
  auto first = title.observe(kObservingNew, [&](const ObservedChange<std::string>& change) {
    title.removeObserver(laterToken);
    EXPECT_EQ(title.value(), *change.newValue);  // no deadlock reading inside the handler
  });
  laterToken = title.observe(kObservingNew, [&](const auto&) { ++later; });
  // set() copies the observer list before calling anyone, so the later observer is still in that
  // copy when it is removed. Its removed flag is what keeps it from being called.
  title.set("b");
  EXPECT_EQ(later, 0);
  title.removeObserver(first);
  EXPECT_EQ(title.observerCount(), 0u);
}

}  // namespace
}  // namespace platform
