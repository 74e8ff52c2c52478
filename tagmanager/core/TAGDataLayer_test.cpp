/*
 * Drives the data layer from the outside: maps go in through push, values come back through get,
 * and listeners and a recording store observe what happens in between. Expected values are mostly
 * written as JSON and compared by content; pointers are compared where identity or absence
 * matters. With a persistent store, pushes and lookups wait until the store has called
 * onKeyValuesLoaded, so these tests make that call before they push or look up on the same thread.
 * Listeners may be registered earlier, and then hear the replay of the saved entries too.
 */
#include "tagmanager/core/TAGDataLayer.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Limits.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGTestSupport.h"

namespace {

using tagtest::FunctionListener;
using tagtest::map;
using tagtest::object;
using tagtest::RecordingStore;

// Prints a null pointer, which is how get reports a missing key, as "nil"; a stored null is an
// object and prints its own description.
std::string text(const TAGObjectPtr& o) { return o ? o->description() : "nil"; }

TEST(TAGDataLayerTest, PushesMergeIntoTheModelAndGetWalksDottedPaths) {
  struct Case {
    std::vector<std::string> pushes;
    std::string key;
    std::string expected;  // JSON of the result, or "nil"
  };
  // Lists merge by position: [1, 2, 3] followed by ["x"] gives ["x", 2, 3]. A pushed null does
  // overwrite what stands at its position. Walking on below a stored null gives that null, as for
  // k.anything, while walking below a number, as for a.b once a is 5, gives nothing.
  const std::vector<Case> cases = {
      {{R"({"a.b.c": 1})"}, "a.b.c", "1"},
      {{R"({"a.b.c": 1})"}, "a.b", R"({"c": 1})"},
      {{R"({"a.b.c": 1})"}, "a.x", "nil"},
      // Only top-level keys are split.
      {{R"({"a": {"b.c": 1}})"}, "a.b.c", "nil"},
      {{R"({"a": {"b.c": 1}})"}, "a", R"({"b.c": 1})"},
      {{R"({"a": {"b": 1}})", R"({"a": {"c": 2}})"}, "a", R"({"b": 1, "c": 2})"},
      {{R"({"a": {"b": 1}})", R"({"a": 5})"}, "a.b", "nil"},
      {{R"({"a..b": 1})"}, "a..b", "1"},
      {{R"({"l": [1, 2, 3]})", R"({"l": ["x"]})"}, "l", R"(["x", 2, 3])"},
      {{R"({"l": "s"})", R"({"l": [1]})"}, "l", "[1]"},
      {{R"({"m": [[1], {"k": 2}]})"}, "m", R"([[1], {"k": 2}])"},
      {{R"({"l": [{"a": 1}]})", R"({"l": [{"b": 2}, 3]})"}, "l", R"([{"a": 1, "b": 2}, 3])"},
      {{R"({"l": [1]})", R"({"l": [null, null]})"}, "l", "[null, null]"},
      {{R"({"k": null})"}, "k.anything", "null"},
      {{R"({"k": true})"}, "k", "true"},
  };
  for (const auto& c : cases) {
    // A new layer for each case, so that no model carries over from the case before.
    auto dataLayer = TAGDataLayer::dataLayer();
    for (const auto& json : c.pushes) dataLayer->push(map(json));
    auto got = dataLayer->get(c.key);
    std::string label = c.pushes.back() + " get " + c.key;
    // A missing value is a null pointer and has no JSON form, so it is checked apart; an expected
    // "null" takes the other branch and must match a stored null.
    if (c.expected == "nil") {
      EXPECT_EQ(got, nullptr) << label << " gave " << text(got);
    } else {
      EXPECT_TRUE(TAGObject::isEqual(got, object(c.expected))) << label << " gave " << text(got);
    }
  }
}

TEST(TAGDataLayerTest, TheAbsentMarkerKeepsAPositionAndListsNeverShrink) {
  auto dataLayer = TAGDataLayer::dataLayer();
  dataLayer->push(map(R"({"l": [1, 2, 3]})"));
  dataLayer->push(map(R"({"l": ["x"]})"));
  // The marker at index 0 leaves "x" alone, "y" replaces the 2 at index 1, and index 2 is past the
  // end of the pushed list, so its 3 stays.
  dataLayer->push(TAGMap::withStringKeys(
      {{"l", TAGList::make({TAGDataLayer::absentMarker(), tagtest::str("y")})}}));
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("l"), object(R"(["x", "y", 3])")));
  // A pushed list is only read: the model keeps its own copy.
  auto pushed = TAGList::make({tagtest::num(1)});
  dataLayer->push(TAGMap::withStringKeys({{"p", pushed}}));
  // Compares pointers, not content: equal lists that were the same object would fail here.
  EXPECT_NE(dataLayer->get("p"), pushed);
  // A key that was not pushed gives nullptr; once null is pushed under it, the lookup gives the
  // one TAGNull object instead.
  EXPECT_EQ(dataLayer->get("k"), nullptr);
  dataLayer->push(map(R"({"k": null})"));
  EXPECT_EQ(dataLayer->get("k"), TAGNull::null());
}

TEST(TAGDataLayerTest, ListenersHearEachMapAsPushedAfterAllOfItsKeysAreMerged) {
  auto dataLayer = TAGDataLayer::dataLayer();
  std::vector<std::string> heard;
  auto listener = std::make_shared<FunctionListener>([&](const TAGMapPtr& update) {
    // Looks the data up in the model instead of in the update, so "first:1" shows that the merge
    // came before the listener call.
    heard.push_back(text(update->objectForKey("event")) + ":" + text(dataLayer->get("data")));
    // A listener's push is queued and handled once this map's listeners have returned.
    if (heard.size() == 1) {
      dataLayer->push(map(R"({"event": "second", "data": 2})"));
      // Stands before "second:2" in the final list, which shows that the nested push returned
      // before its map was handled.
      heard.push_back("pushed");
    }
  });
  dataLayer->registerListener(listener);
  // Registering the same listener again has no effect: it is still called once for each map, and
  // one unregisterListener further down is enough to silence it.
  dataLayer->registerListener(listener);
  auto update = map(R"({"event": "first", "data": 1})");
  TAGMapPtr firstSeen;
  auto recorder = std::make_shared<FunctionListener>([&](const TAGMapPtr& u) {
    if (!firstSeen) firstSeen = u;
  });
  dataLayer->registerListener(recorder);
  dataLayer->push(update);
  EXPECT_EQ(heard, (std::vector<std::string>{"first:1", "pushed", "second:2"}));
  // Pointer equality: the listener receives the very map that was pushed, not a merged or copied
  // one.
  EXPECT_EQ(firstSeen, update);
  dataLayer->unregisterListener(listener);
  dataLayer->push(map(R"({"event": "third"})"));
  EXPECT_EQ(heard.size(), 3u);
}

TEST(TAGDataLayerTest, ARunawayListenerEndsTheOutermostPushAfter501MapsAndTheLayerStaysUsable) {
  RecordingStore* store = nullptr;
  auto owned = std::make_shared<RecordingStore>();
  store = owned.get();
  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(owned);
  // Reports that nothing was saved; without this answer the push below would wait for the store.
  store->callback->onKeyValuesLoaded({});
  int handled = 0;
  auto listener = std::make_shared<FunctionListener>([&](const TAGMapPtr&) {
    ++handled;
    // Each call queues one more map, so the queue does not run dry by itself. The lifetime makes
    // the store record each of these pushes.
    dataLayer->push(map(R"({"n": 1, "tm": {"lifetime": "1s"}})"));
  });
  dataLayer->registerListener(listener);
  try {
    dataLayer->push(map(R"({"first": 1, "tm": {"lifetime": "1s"}})"));
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "TAGListenerPushLoop");
    EXPECT_EQ(e.reason(), "Seems like an infinite loop of pushing to the data layer?");
  }
  // The outermost map and 500 listener pushes were handled. The 501st call made one more push,
  // which was saved but did not reach the listener.
  EXPECT_EQ(handled, 501);
  // Every listener push was saved as it was made; the outermost map was not.
  EXPECT_EQ(store->saves.size(), 501u);
  EXPECT_EQ(store->saves.front().keyValues.front().key, "n");
  // The exception does not undo merges: the outermost map had entered the model before its
  // listeners ran.
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("first"), tagtest::num(1)));

  dataLayer->unregisterListener(listener);
  dataLayer->push(map(R"({"after": 1})"));
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("after"), tagtest::num(1)));

  // The tag manager's own pushes drop the loop instead of ending the process.
  tagtest::LogRecorder log;
  dataLayer->registerListener(listener);
  // The same loop through pushSafely comes back as false and a log line, where push throws.
  EXPECT_FALSE(dataLayer->pushSafely(map(R"({"own": 1})")));
  EXPECT_TRUE(log.contains("E Dropped a push to the data layer"));
}

TEST(TAGDataLayerTest, LifetimesInMilliseconds) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> millis;
    std::string log;
  };
  // A bare number counts milliseconds, and a space may stand before the unit but not before the
  // number: "10 m" is 10 * 60,000 = 600,000. The last case would be about 8.6e21 ms, so it is held
  // at the largest signed 64-bit value and logs nothing.
  const std::vector<Case> cases = {
      {"10", 10, ""},
      {"10 m", 600'000, ""},
      {"1d", 86'400'000, ""},
      {"2h", 7'200'000, ""},
      {"3s", 3'000, ""},
      {"0s", std::nullopt, "W non-positive lifetime: 0s"},
      {"5w", std::nullopt, "I unknown lifetime: 5w"},
      {" 5s", std::nullopt, "I unknown lifetime:  5s"},
      {"", std::nullopt, "I unknown lifetime: "},
      {"-5", std::nullopt, "I unknown lifetime: -5"},
      {"99999999999999d", 9'223'372'036'854'775'807ull, ""},
  };
  for (const auto& c : cases) {
    // One recorder for each case, so that the lines compared below come from this text alone.
    tagtest::LogRecorder log;
    EXPECT_EQ(TAGDataLayer::parseLifetime(c.text), c.millis) << c.text;
    if (c.log.empty()) {
      EXPECT_TRUE(log.lines().empty()) << c.text;
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.log}) << c.text;
    }
  }
}

TEST(TAGDataLayerTest, MapsWithALifetimeAreSavedFlattened) {
  auto store = std::make_shared<RecordingStore>();
  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
  store->callback->onKeyValuesLoaded({});

  // The lifetime sets how long the save lasts and is left out of the saved entries, so only
  // "event" remains; 1h is 3,600,000 ms.
  dataLayer->push(map(R"({"tm": {"lifetime": "1h"}, "event": "e"})"));
  // Nested maps become dotted keys, but a list is saved whole under its own key, as user.tags
  // shows.
  dataLayer->push(map(R"({"user": {"id": 7, "tags": ["a", "b"]}, "tm": {"lifetime": "2h"}})"));
  // The parts are joined with dots, so "a" and "b.c" give a.b.c. A lifetime given as a number is
  // taken as milliseconds.
  dataLayer->push(map(R"({"a": {"b.c": 1}, "tm": {"lifetime": 3}})"));
  dataLayer->push(map(R"({"tm.lifetime": "1h", "x": 1})"));  // not the nested form: not saved
  // A lifetime that does not parse means no save, though the push itself goes ahead.
  dataLayer->push(map(R"({"tm": {"lifetime": "5w"}, "y": 1})"));
  dataLayer->push(map(R"({"tm": {"lifetime": "1s"}})"));  // saved, with nothing in it

  // Of the six pushes, the one with the dotted lifetime key and the one with "5w" are not saved.
  ASSERT_EQ(store->saves.size(), 4u);
  EXPECT_EQ(store->saves[0].lifetime, 3'600'000u);
  EXPECT_EQ(store->saves[0].keyValues, (std::vector<TAGKeyValue>{{"event", tagtest::str("e")}}));
  EXPECT_EQ(store->saves[1].lifetime, 7'200'000u);
  EXPECT_EQ(store->saves[1].keyValues,
            (std::vector<TAGKeyValue>{{"user.id", tagtest::num(7)},
                                      {"user.tags", object(R"(["a", "b"])")}}));
  EXPECT_EQ(store->saves[2].keyValues, (std::vector<TAGKeyValue>{{"a.b.c", tagtest::num(1)}}));
  EXPECT_EQ(store->saves[2].lifetime, 3u);
  EXPECT_TRUE(store->saves[3].keyValues.empty());
  // The lifetime itself is merged like any value.
  EXPECT_EQ(text(dataLayer->get("tm.lifetime")), "1s");
  EXPECT_EQ(text(dataLayer->get("tm.lifetime")), "1s");

  dataLayer->clearPersistentKeysWithPrefix("user");
  // Clearing leaves a null in the model rather than a gap, so the lookup below the prefix gives
  // TAGNull and not nullptr.
  EXPECT_EQ(dataLayer->get("user.id"), TAGNull::null());
  EXPECT_EQ(store->cleared, std::vector<std::string>{"user"});
}

TEST(TAGDataLayerTest, SavedEntriesArriveBeforeAnyOtherPushOrLookupWhichWaitForThem) {
  auto store = std::make_shared<RecordingStore>();
  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
  EXPECT_FALSE(dataLayer->persistentStoreLoaded());

  std::vector<std::string> heard;
  // The listener runs on the store's thread during the replay and on the pushing thread
  // afterwards. The checks at the end read the list without the lock, since both have finished by
  // then.
  std::mutex heardMutex;
  auto listener = std::make_shared<FunctionListener>([&](const TAGMapPtr& update) {
    std::lock_guard lock(heardMutex);
    heard.push_back(update->description());
  });
  // Registered before the store answers, so that the saved entries are heard as well; registering
  // does not wait for the store.
  dataLayer->registerListener(listener);

  // Runs on a thread of its own because push blocks until the entries are loaded. The async policy
  // matters: a deferred call would report deferred, not timeout, to the checks below.
  auto pushed = std::async(std::launch::async, [&] { dataLayer->push(map(R"({"a": {"b": 2}})")); });
  // A lookup meanwhile sees the saved values, not the defaults.
  auto looked = std::async(std::launch::async, [&] { return text(dataLayer->get("c")); });
  EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(looked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // The store answers on its own thread; a listener there that pushes must not wait for itself.
  std::thread storeThread([&] {
    auto replayListener = std::make_shared<FunctionListener>([&](const TAGMapPtr& update) {
      // Reacts to the first saved entry only. Its own push does not match this test, so it cannot
      // set off another.
      if (TAGObject::isEqual(update, map(R"({"a": {"b": 1}})"))) {
        dataLayer->push(map(R"({"fromReplay": 1})"));
      }
    });
    dataLayer->registerListener(replayListener);
    // Each entry is expanded and pushed as a map of its own: "a.b" becomes {"a": {"b": 1}}, then
    // "c" becomes {"c": "x"}.
    store->callback->onKeyValuesLoaded({{"a.b", tagtest::num(1)}, {"c", tagtest::str("x")}});
    dataLayer->unregisterListener(replayListener);
  });
  storeThread.join();
  // Waits until the held-back push is through, so that its map is in the model and in the heard
  // list before the checks.
  pushed.get();
  EXPECT_EQ(looked.get(), "x");

  EXPECT_TRUE(dataLayer->persistentStoreLoaded());
  // The saved 1 was merged first and the waiting push replaced it with 2; the other order would
  // bring the old value back.
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("a.b"), tagtest::num(2)));
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("fromReplay"), tagtest::num(1)));
  // The push made during the replay is handled between the two saved entries, because each entry's
  // queue is emptied before the next entry starts. The push from the other thread comes last.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0], map(R"({"a": {"b": 1}})")->description());
  EXPECT_EQ(heard[1], map(R"({"fromReplay": 1})")->description());
  EXPECT_EQ(heard[2], map(R"({"c": "x"})")->description());
  EXPECT_EQ(heard[3], map(R"({"a": {"b": 2}})")->description());
}

TEST(TAGDataLayerTest, AReplayEndedByAnExceptionStillLetsPushesAndLookupsThrough) {
  auto store = std::make_shared<RecordingStore>();
  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
  dataLayer->registerListener(std::make_shared<FunctionListener>(
      [](const TAGMapPtr&) { throw std::runtime_error("a listener failed"); }));
  // The listener's exception passes through the replay to whoever delivered the entries.
  EXPECT_THROW(store->callback->onKeyValuesLoaded({{"a", tagtest::num(1)}}), std::runtime_error);
  // Loading must count as finished even so, or the lookup below would wait for good. The value is
  // there because merging comes before the listeners.
  EXPECT_TRUE(dataLayer->persistentStoreLoaded());
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("a"), tagtest::num(1)));
}

TEST(TAGDataLayerTest, AKeyOfTooManyPartsIsRefusedWhereverItComesFrom) {
  // The loop adds one part fewer than asked and the final "z" makes up the number: key(3) is
  // "p.p.z".
  auto key = [](std::size_t parts) {
    std::string text;
    for (std::size_t i = 1; i < parts; ++i) text += "p.";
    return text + "z";
  };
  const std::uint64_t maximumParts = platform::Limits::current().containers.keyParts;
  const std::string longest = key(maximumParts);
  const std::string over = key(maximumParts + 1);
  const std::string huge = key(200'000);
  // Created before the entries load, so that the refusal during the replay is counted too.
  tagtest::LogRecorder log;
  auto store = std::make_shared<RecordingStore>();
  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
  // Saved entries, as an older version may have stored them.
  store->callback->onKeyValuesLoaded(
      {{huge, tagtest::num(1)}, {longest, tagtest::num(2)}, {"c", tagtest::str("x")}});
  // The refused entry came first in the list, yet the ones after it were still loaded.
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get(longest), tagtest::num(2)));
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("c"), tagtest::str("x")));

  EXPECT_TRUE(TAGDataLayer::expandKey(longest, tagtest::num(3)));
  EXPECT_FALSE(TAGDataLayer::expandKey(over, tagtest::num(3)));
  EXPECT_FALSE(TAGDataLayer::expandKey(huge, tagtest::num(3)));
  dataLayer->pushValue(tagtest::num(4), huge);
  dataLayer->clearPersistentKeysWithPrefix(huge);
  // A top-level key of a pushed map is split the same way: the others of the map still merge.
  dataLayer->push(TAGMap::withStringKeys({{over, tagtest::num(5)}, {"d", tagtest::num(6)}}));
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("d"), tagtest::num(6)));
  EXPECT_EQ(dataLayer->get(over), nullptr);
  EXPECT_EQ(dataLayer->get(huge), nullptr);
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get(longest), tagtest::num(2)));
  // The six are the saved huge entry, the two failed expandKey calls, pushValue, the clear, and
  // the over-long key in the pushed map. The two lookups of refused keys give nullptr without
  // logging.
  EXPECT_EQ(log.count("E Refused a data layer key of more than 128 parts"), 6u);

  // Expanding a key charges its thread's budget for each part.
  TAGBudget budget({TAGDataLayer::kKeyPartBytes * maximumParts - 1, 60});
  TAGBudget::Scope scope(budget);
  EXPECT_FALSE(TAGDataLayer::expandKey(longest, tagtest::num(3)));
  EXPECT_TRUE(budget.exhausted());
}

// A value that shares its parts in memory is merged into the model unfolded, a node at every
// place a part stands: the push pays for that before anything is merged, and one that its budget
// cannot pay is dropped whole, leaving the model as it was.
TEST(TAGDataLayerTest, AMergePaysForTheModelItMakesBeforeMakingIt) {
  // One number object stands 1,000 times in inner, and inner stands 1,000 times in shared. That is
  // little memory here, but unfolded it is 1,000,000 numbers in 1,000 lists.
  std::vector<TAGObjectPtr> thousand(1000, tagtest::num(1));
  const TAGObjectPtr inner = TAGList::make(thousand);
  const TAGObjectPtr shared = TAGList::make(std::vector<TAGObjectPtr>(1000, inner));
  auto dataLayer = TAGDataLayer::dataLayer();
  tagtest::LogRecorder log;
  TAGBudget budget({16 << 20, 60});
  {
    // The budget applies to this thread until the block closes, so the lookups and the last push
    // below are not charged.
    TAGBudget::Scope scope(budget);
    dataLayer->push(TAGMap::withStringKeys({{"kept", tagtest::num(1)}}));
    const std::size_t small = budget.spent();
    EXPECT_GT(small, 0u);
    // "other" would be cheap by itself; it shares the map with "grid" and is dropped along with
    // it.
    dataLayer->push(TAGMap::withStringKeys({{"grid", shared}, {"other", tagtest::num(2)}}));
  }
  EXPECT_TRUE(budget.exhausted());
  // A charge that does not fit leaves the count at most one above the limit of 16,777,216, rather
  // than adding its full cost.
  EXPECT_LE(budget.spent(), std::size_t{(16 << 20) + 1});
  EXPECT_TRUE(log.contains("E Dropped a push to the data layer: merging it would pass the budget"));
  EXPECT_EQ(dataLayer->get("grid"), nullptr);
  EXPECT_EQ(dataLayer->get("other"), nullptr);
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("kept"), tagtest::num(1)));
  // Without a budget (the app's own pushes) the same value merges whole.
  dataLayer->push(TAGMap::withStringKeys({{"grid", shared}}));
  const auto grid = dataLayer->get("grid");
  ASSERT_TRUE(grid && grid->as<TAGList>());
  // The last row is compared by content, since the model holds its own copy of inner.
  EXPECT_TRUE(TAGObject::isEqual(grid->as<TAGList>()->items().back(), inner));
}

}  // namespace
