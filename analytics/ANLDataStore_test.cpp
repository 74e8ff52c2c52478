#include "analytics/ANLDataStore.h"

#include <gtest/gtest.h>

#include "analytics/ANLCoreDataUtil.h"
#include "platform/app/Application.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/ValueCoder.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

using platform::Date;
using platform::Value;
using platform::ValueMap;

namespace {

class ANLDataStoreTest : public ::testing::Test {
 protected:
  static ValueMap hit(const std::string& name, std::optional<Date> at) {
    ValueMap parameters{{"&t", "event"}, {"&ea", name}};
    ValueMap result{{"parameters", Value(parameters)}};
    if (at) result.set("timestamp", *at);
    return result;
  }
  static std::vector<std::string> names(const std::vector<ANLStoredHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.parameters.find("&ea")->stringOr("?"));
    return out;
  }
  std::vector<ANLStoredHit> fetchAll(ANLDataStore& store) {
    platform::OptionalError error;
    auto hits = store.fetchHitsWithLimit(0, &error);
    EXPECT_FALSE(error) << error->toString();
    return hits.value_or(std::vector<ANLStoredHit>{});
  }
  // Hits an older release left in "analytics-v2.sql": parameter names without "&".
  void writeOldHits(const std::vector<std::tuple<std::string, Date, std::string>>& hits,
                    platform::Data garbage = {}) {
    auto store = platform::store::SqliteStore::open(
        ANLCoreDataUtil::oldModel(), *ANLDataStore::databaseFullPath("analytics-v2.sql"));
    ASSERT_TRUE(store);
    auto context = platform::store::ObjectContext::create(
        platform::store::ConcurrencyType::Confinement, store.value());
    auto add = [&](platform::Data data, Date at, const std::string& url) {
      auto record = context->insertNewObject("ANLHit").value();
      record->setValueForKey(at, "timestamp");
      record->setValueForKey(std::move(data), "parametersData");
      record->setValueForKey(url, "dispatchUrl");
      record->setValueForKey("3.0", "anlVersion");
    };
    for (const auto& [name, at, url] : hits) {
      ValueMap parameters{{"t", "event"}, {"ea", name}};
      add(platform::store::ValueCoder::encode(Value(parameters)).value(), at, url);
    }
    if (!garbage.empty()) add(garbage, clock_.now(), "https://x/collect");
    ASSERT_FALSE(context->save());
    store.value()->close();
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  zvtest::LogCapture log_;
};

TEST_F(ANLDataStoreTest, FirstStartMakesAClientIdThatLaterStartsRead) {
  std::string clientId;
  {
    auto store = ANLDataStore::dataStore();
    clientId = store->clientId();
    EXPECT_EQ(clientId.size(), 36u);
    EXPECT_EQ(clientId, [&] {
      std::string lower = clientId;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }());
    EXPECT_EQ(store->hashedIdfa(), std::nullopt);
    EXPECT_EQ(store->idfaChangeCount(), 0);
    store->setHashedIdfa("abc");
    store->setIdfaChangeCount(3);
    store->setLastChangeTimeStamp(1'700'000'000);
  }
  EXPECT_TRUE(zvtest::fileExists(home_.path() + "/Library/analytics-v2.sql"));
  EXPECT_TRUE(zvtest::fileExists(home_.path() + "/Library/analytics-v3.sql"));
  auto again = ANLDataStore::dataStore();
  EXPECT_EQ(again->clientId(), clientId);
  EXPECT_EQ(again->hashedIdfa(), "abc");
  EXPECT_EQ(again->idfaChangeCount(), 3);
  EXPECT_EQ(again->lastChangeTimeStamp(), 1'700'000'000);
}

// The old file is read at every start and written only when a value changes: it keeps a
// rollback journal, so reading it makes no log or index files. A file an older release left in
// a write-ahead log keeps its values.
TEST_F(ANLDataStoreTest, TheOldFileKeepsItsValuesWithoutAWriteAheadLog) {
  const std::string oldFile = *ANLDataStore::databaseFullPath("analytics-v2.sql");
  {
    auto logged = platform::store::SqliteStore::open(ANLCoreDataUtil::oldModel(), oldFile).value();
    auto context = platform::store::ObjectContext::create(
        platform::store::ConcurrencyType::Confinement, logged);
    for (const auto& [name, value] : {std::pair{"ClientId", "kept-client"}, {"idfa", "hashed"}}) {
      auto record = context->insertNewObject("ANLProperty").value();
      record->setValueForKey(name, "name");
      record->setValueForKey(value, "string");
      record->setValueForKey("3.13", "anlVersion");
    }
    ASSERT_FALSE(context->save());
  }
  auto noLogFiles = [&] {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(zvtest::fileExists(oldFile + suffix)) << suffix;
  };
  auto store = ANLDataStore::dataStore();
  EXPECT_EQ(store->clientId(), "kept-client");
  EXPECT_EQ(store->hashedIdfa(), "hashed");
  noLogFiles();
  store->setIdfaChangeCount(2);
  noLogFiles();
  store.reset();
  EXPECT_EQ(ANLDataStore::dataStore()->idfaChangeCount(), 2);
}

TEST_F(ANLDataStoreTest, HitsComeBackOldestFirstAndAreDeletedByTheirIds) {
  auto store = ANLDataStore::dataStore();
  const Date now = clock_.now();
  store->addHit(hit("b", now.addingTimeInterval(-5)));
  store->addHit(hit("now", std::nullopt));
  store->addHit(hit("a", now.addingTimeInterval(-10)));
  // Unsaved hits are fetched too, and their ids stay good across the save.
  auto hits = fetchAll(*store);
  EXPECT_EQ(names(hits), (std::vector<std::string>{"a", "b", "now"}));
  EXPECT_EQ(hits[2].timestamp, now);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(store->hitCount(), 3);
  ASSERT_TRUE(store->deleteHitsWithIds({hits[0].objectID, hits[2].objectID}));
  ASSERT_TRUE(store->save());

  store.reset();
  auto reopened = ANLDataStore::dataStore();
  auto left = fetchAll(*reopened);
  EXPECT_EQ(names(left), (std::vector<std::string>{"b"}));
  EXPECT_EQ(left[0].parameters.find("&t")->stringOr(""), "event");
  ASSERT_TRUE(reopened->deleteAllHits());
  ASSERT_TRUE(reopened->save());
  EXPECT_EQ(reopened->hitCount(), 0);
}

// The process ends without destructors after terminate: the store saves and closes its files
// then (the hit file's short write-ahead log stays for the next start to read; the old file has
// none), and it opens them again when used later.
TEST_F(ANLDataStoreTest, TerminateSavesAndClosesTheFilesWhichOpenAgainWhenUsed) {
  auto store = ANLDataStore::dataStore();
  const std::string clientId = store->clientId();
  store->addHit(hit("queued", std::nullopt));
  const std::string library = home_.path() + "/Library/";
  ASSERT_TRUE(zvtest::fileExists(library + "analytics-v3.sql-wal"));

  platform::NotificationCenter::defaultCenter().post(
      platform::kApplicationWillTerminateNotification);
  EXPECT_FALSE(zvtest::fileExists(library + "analytics-v2.sql-wal"));
  EXPECT_TRUE(zvtest::fileExists(library + "analytics-v3.sql-wal"));
  EXPECT_EQ(names(fetchAll(*ANLDataStore::dataStore())), std::vector<std::string>{"queued"});

  store->addHit(hit("later", std::nullopt));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"queued", "later"}));
  EXPECT_EQ(store->clientId(), clientId);
}

TEST_F(ANLDataStoreTest, SavePrunesTheOldestHitsBeyondTheLimit) {
  auto store = ANLDataStore::dataStore();
  store->setMaxHitCount(5);
  for (int i = 0; i < 6; ++i)
    store->addHit(hit("h" + std::to_string(i), clock_.now().addingTimeInterval(i)));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"h1", "h2", "h3", "h4", "h5"}));
  store->setMaxHitCount(0);
  store->addHit(hit("h6", std::nullopt));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(store->hitCount(), 6);
}

// A save prunes by the hits the file holds as it writes: hits another store of the same file
// removed while this one had closed it (as on terminate) must not make this one prune hits that
// still fit, and hits it added count.
TEST_F(ANLDataStoreTest, PruningCountsTheHitsOtherStoresRemovedAndAdded) {
  auto store = ANLDataStore::dataStore();
  store->setMaxHitCount(3);
  auto add = [&](ANLDataStore& to, int i) {
    to.addHit(hit("h" + std::to_string(i), clock_.now().addingTimeInterval(i)));
    ASSERT_TRUE(to.save());
  };
  for (int i = 0; i < 3; ++i) add(*store, i);
  // A store keeps the hit file to itself while it has it open.
  store->onTerminate();
  {
    auto other = ANLDataStore::dataStore();
    auto sent = fetchAll(*other);
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(other->deleteHitsWithIds({sent[0].objectID, sent[1].objectID}));
    ASSERT_TRUE(other->save());
  }
  add(*store, 3);
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"h2", "h3"}));

  store->onTerminate();
  add(*ANLDataStore::dataStore(), 4);
  add(*store, 5);
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"h3", "h4", "h5"}));
}

// A hit saved at once is written with the store's unsaved changes, after them, stamped now when
// it has no time, and pruned like any other; while the old file is drained it goes the usual way.
TEST_F(ANLDataStoreTest, SaveHitWritesTheHitWithTheUnsavedChanges) {
  auto store = ANLDataStore::dataStore();
  store->setMaxHitCount(2);
  store->addHit(hit("unsaved", clock_.now().addingTimeInterval(-10)));
  ASSERT_TRUE(store->saveHit(hit("saved", std::nullopt)));
  auto hits = fetchAll(*store);
  EXPECT_EQ(names(hits), (std::vector<std::string>{"unsaved", "saved"}));
  EXPECT_EQ(hits[1].timestamp, clock_.now());
  ASSERT_TRUE(store->saveHit(hit("later", clock_.now().addingTimeInterval(5))));
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"saved", "later"}));
  EXPECT_FALSE(store->saveHit(ValueMap{{"nope", 1}}));
  EXPECT_EQ(store->hitCount(), 2);

  store.reset();
  writeOldHits({{"old", clock_.now().addingTimeInterval(-30), "https://x/collect"}});
  store = ANLDataStore::dataStore();
  ASSERT_TRUE(store->saveHit(hit("new", std::nullopt)));
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"old"}));
  EXPECT_EQ(store->hitCount(), 4);
}

TEST_F(ANLDataStoreTest, AStoreKeepsTheHitsTheLimitsInForceAtItsMakingAllow) {
  auto store = ANLDataStore::dataStore();
  EXPECT_EQ(store->maxHitCount(), 2000u);
  for (int i = 0; i < 2001; ++i)
    store->addHit(hit("h" + std::to_string(i), clock_.now().addingTimeInterval(i)));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(store->hitCount(), 2000);
  auto first = store->fetchHitsWithLimit(1);
  ASSERT_TRUE(first && first->size() == 1);
  EXPECT_EQ(names(*first), (std::vector<std::string>{"h1"}));
  store.reset();

  platform::Limits limits;
  limits.analytics.storedHits = 3;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  store = ANLDataStore::dataStore();
  EXPECT_EQ(store->maxHitCount(), 3u);
  store->addHit(hit("newest", clock_.now().addingTimeInterval(3000)));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(store->hitCount(), 3);
}

TEST_F(ANLDataStoreTest, AHitThatWouldPassTheBytesLimitIsRefusedAndTheStoredOnesStay) {
  const auto bytesOf = [](const ValueMap& h) {
    return platform::store::ValueCoder::encode(*h.find("parameters")).value().size();
  };
  const std::uint64_t hitBytes = bytesOf(hit("h0", std::nullopt));
  platform::Limits limits;
  limits.analytics.hitBytes = 2 * hitBytes + hitBytes / 2;
  // A hit written at once with the pruning save, and one added to the context and then saved.
  for (const std::uint32_t maxHits : {2000u, 0u}) {
    SCOPED_TRACE(maxHits);
    zvtest::TempHome home;
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    auto store = ANLDataStore::dataStore();
    store->setMaxHitCount(maxHits);
    ValueMap huge = hit("huge", std::nullopt);
    huge.set("parameters", Value(ValueMap{{"&t", std::string(limits.analytics.hitBytes, 'x')}}));
    platform::OptionalError error;
    EXPECT_FALSE(store->saveHit(huge, &error));
    EXPECT_EQ(store->hitCount(), 0);
    ASSERT_TRUE(store->saveHit(hit("h0", clock_.now())));
    ASSERT_TRUE(store->saveHit(hit("h1", clock_.now().addingTimeInterval(1))));

    log_.clear();
    EXPECT_FALSE(store->saveHit(hit("h2", std::nullopt), &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(log_.contains("The analytics hit store refused a hit of " +
                              std::to_string(hitBytes) + " bytes"));
    EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"h0", "h1"}));

    // A new store counts what the file holds.
    store.reset();
    store = ANLDataStore::dataStore();
    store->setMaxHitCount(maxHits);
    EXPECT_FALSE(store->saveHit(hit("h2", std::nullopt)));
    auto stored = fetchAll(*store);
    EXPECT_EQ(names(stored), (std::vector<std::string>{"h0", "h1"}));

    // A hit sent and deleted makes room again.
    ASSERT_TRUE(store->deleteHitsWithIds({stored[0].objectID}));
    ASSERT_TRUE(store->save());
    ASSERT_TRUE(store->saveHit(hit("h2", clock_.now().addingTimeInterval(2))));
    EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"h1", "h2"}));
  }
}

TEST_F(ANLDataStoreTest, HitsOfTheOldFileAreDrainedFirst) {
  const Date now = clock_.now();
  writeOldHits({{"stale", now.addingTimeInterval(-2'592'001), "https://x/collect"},
                {"plain", now.addingTimeInterval(-60), "http://x/collect"},
                {"secure", now.addingTimeInterval(-30), "https://x/collect"}},
               platform::Data::fromString("not an archive"));
  auto store = ANLDataStore::dataStore();
  store->addHit(hit("new", std::nullopt));
  ASSERT_TRUE(store->save());

  auto old = fetchAll(*store);
  ASSERT_EQ(names(old), (std::vector<std::string>{"plain", "secure"}));
  EXPECT_TRUE(log_.contains("whose parameters cannot be read"));
  EXPECT_EQ(old[0].parameters.find("useSecure")->stringOr(""), "0");
  EXPECT_EQ(old[1].parameters.find("useSecure"), nullptr);
  EXPECT_EQ(old[1].parameters.find("anlVersion")->stringOr(""), "3.0");
  EXPECT_EQ(old[1].parameters.find("&t")->stringOr(""), "event");
  EXPECT_EQ(store->hitCount(), 3);

  ASSERT_TRUE(store->deleteHitsWithIds({old[0].objectID, old[1].objectID}));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"new"}));
}

// While the old file is read first, its oldest hits are the ones a save prunes.
TEST_F(ANLDataStoreTest, PruningWhileTheOldFileIsDrainedTakesItsOldestHits) {
  const Date now = clock_.now();
  writeOldHits({{"old1", now.addingTimeInterval(-90), "https://x/collect"},
                {"old2", now.addingTimeInterval(-60), "https://x/collect"},
                {"old3", now.addingTimeInterval(-30), "https://x/collect"}});
  auto store = ANLDataStore::dataStore();
  store->setMaxHitCount(3);
  store->addHit(hit("new", std::nullopt));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(names(fetchAll(*store)), (std::vector<std::string>{"old2", "old3"}));
  EXPECT_EQ(store->hitCount(), 3);
}

TEST_F(ANLDataStoreTest, AnUnreadableFileIsReplacedWithAWarning) {
  zvtest::writeFile(home_.path() + "/Library/analytics-v3.sql", std::string(4096, '\x7f'));
  auto store = ANLDataStore::dataStore();
  store->addHit(hit("a", std::nullopt));
  EXPECT_TRUE(store->save());
  EXPECT_EQ(store->hitCount(), 1);
  EXPECT_TRUE(log_.contains("Corrupted database with URL"));
}

// A hit file that cannot be opened (a folder holding files in its place) leaves the store
// without its current file: the first start still makes its client id, and a new hit fails with
// an error, on a fresh home and on one whose old file holds hits to drain (which stay); the
// folder stays.
TEST_F(ANLDataStoreTest, AHitFileThatCannotBeOpenedFailsItsHitsWithoutEndingTheProcess) {
  for (const bool oldHits : {false, true}) {
    SCOPED_TRACE(oldHits ? "old hits to drain" : "fresh home");
    zvtest::TempHome home;
    zvtest::writeFile(home.path() + "/Library/analytics-v3.sql/kept", "x");
    if (oldHits) writeOldHits({{"old", clock_.now(), "https://x/collect"}});
    auto store = ANLDataStore::dataStore();
    EXPECT_EQ(store->clientId().size(), 36u);
    EXPECT_FALSE(store->saveHit(hit("new", std::nullopt)));
    store->addHit(hit("added", std::nullopt));
    EXPECT_EQ(store->save(), oldHits);  // with nothing to write
    auto stored = fetchAll(*store);
    EXPECT_EQ(names(stored),
              oldHits ? std::vector<std::string>{"old"} : std::vector<std::string>{});
    if (oldHits) {
      EXPECT_FALSE(store->updateHits(stored));
      EXPECT_EQ(names(fetchAll(*store)), std::vector<std::string>{"old"});
    }
    store->onTerminate();
    EXPECT_TRUE(zvtest::fileExists(home.path() + "/Library/analytics-v3.sql/kept"));
  }
}

}  // namespace
