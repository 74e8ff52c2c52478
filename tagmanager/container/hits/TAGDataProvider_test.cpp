/*
 * Checks the hit store through its public calls, on a real SQLite file in a temporary home and
 * with a fake clock that the tests advance. The fixture's open() makes or reopens the provider,
 * and its helpers add, fetch and mark hits. Because the provider hands its work to the hit thread,
 * the helpers wait for that thread before they return, so a test can read results straight away
 * and reckon ages to the second. The last test covers the hit thread's rule for nested blocks
 * instead.
 */
#include "tagmanager/container/hits/TAGDataProvider.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/home/Sandbox.h"
#include "platform/store/ObjectContext.h"
#include "tagmanager/container/hits/HitTestSupport.h"
#include "tagmanager/container/hits/TAGModel.h"
#include "tagmanager/core/TAGTestSupport.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace {

using namespace taghits_test;
using platform::Date;

class TAGDataProviderTest : public ::testing::Test {
 protected:
  // Queued tasks keep the provider alive and may still use the file and the clock, so the hit
  // thread is drained here, before the fixture's members are destroyed.
  void TearDown() override {
    store_.reset();
    syncHitThread();
  }

  std::string storePath() const { return platform::Sandbox::library() + "/TAG.sql"; }

  // Waits twice: first for the earlier provider's remaining tasks, so it is done with the file
  // before the next one opens it, then for the new opening. A second call within a test therefore
  // acts as a restart over the same file.
  TAGDataProvider& open() {
    store_.reset();
    syncHitThread();
    store_ = TAGDataProvider::create();
    syncHitThread();
    return *store_;
  }

  void add(const std::string& url) {
    store_->addHitWithURLString(url);
    syncHitThread();
  }

  // The completion fills the promise on the hit thread while the caller blocks, which keeps the
  // captured references valid; called on the hit thread itself, this would wait forever. A failed
  // fetch gives an empty list, just as one with nothing due.
  std::vector<std::string> notRecentlyAttempted(std::size_t limit) {
    std::promise<std::vector<std::string>> done;
    store_->fetchNotRecentlyAttemptedHitsWithLimit(limit, [&](auto hits) {
      std::vector<std::string> urls;
      if (hits)
        for (const auto& hit : *hits) urls.push_back(*hit.dispatchURL());
      done.set_value(urls);
    });
    return done.get_future().get();
  }

  // Marks the stored hits with these URLs as failed now.
  void fail(const std::vector<std::string>& urls) {
    // The limit of 0 also brings hits attempted moments ago, which the filtered fetch would leave
    // out. A failing ASSERT in here ends only the lambda, not the test.
    store_->fetchHitsWithLimit(0, [&](std::optional<std::vector<TAGHit>> hits) {
      ASSERT_TRUE(hits);
      std::vector<TAGHit> failed;
      for (const auto& hit : *hits)
        if (std::find(urls.begin(), urls.end(), *hit.dispatchURL()) != urls.end())
          failed.push_back(hit);
      store_->updateFailedHits(failed);
    });
    syncHitThread();
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  std::shared_ptr<TAGDataProvider> store_;
};

TEST_F(TAGDataProviderTest, HitsComeBackOldestFirstAndSurviveARestart) {
  open();
  // The opening sets true without counting, so even this empty store claims hits until a save or
  // fetch has counted them.
  EXPECT_TRUE(store_->hasHits().value());
  for (const char* url : {"https://a.test/1", "https://a.test/2", "https://a.test/3"}) {
    add(url);
    clock_.clock().advance(1);
  }
  std::vector<std::string> expected{"https://a.test/1", "https://a.test/2", "https://a.test/3"};
  EXPECT_EQ(storedURLs(*store_), expected);

  open();
  auto hits = storedHits(*store_);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].url, "https://a.test/1");
  // The hits are stamped at 0, 1 and 2 seconds and the clock ends at 3, so the last one lies one
  // second back.
  EXPECT_EQ(hits[2].timestamp, clock_.now().addingTimeInterval(-1));
  EXPECT_FALSE(hits[0].dispatchTime);
  EXPECT_FALSE(hits[0].lastDispatchTime);
}

// The hits are stored at 0, 1, 2 and 3 s. The first marking comes at 4 s, the second at 5 s and
// the fetch at 124 s: "old" and "120" were then attempted 120 s ago and are due, "119" only 119 s
// ago and is not.
TEST_F(TAGDataProviderTest, FailedHitsAreLeftOutForTwoMinutesAfterTheirLatestAttempt) {
  open();
  for (const char* url :
       {"https://a.test/old", "https://a.test/119", "https://a.test/120", "https://a.test/never"}) {
    add(url);
    clock_.clock().advance(1);
  }
  fail({"https://a.test/old", "https://a.test/120"});
  clock_.clock().advance(1);
  fail({"https://a.test/119"});
  clock_.clock().advance(119);

  std::vector<std::string> due{"https://a.test/old", "https://a.test/120", "https://a.test/never"};
  EXPECT_EQ(notRecentlyAttempted(40), due);
  EXPECT_EQ(notRecentlyAttempted(2), std::vector<std::string>(due.begin(), due.begin() + 2));
  EXPECT_TRUE(store_->hasHits().value());

  // Everything attempted just now: nothing is due, but the store still holds its hits.
  fail({"https://a.test/old", "https://a.test/120", "https://a.test/never", "https://a.test/119"});
  EXPECT_TRUE(notRecentlyAttempted(40).empty());
  EXPECT_TRUE(store_->hasHits().value());
}

TEST_F(TAGDataProviderTest, AFailedHitKeepsItsFirstFailureAndMovesItsLatest) {
  open();
  add("https://a.test/1");
  Date first = clock_.now();
  fail({"https://a.test/1"});
  clock_.clock().advance(300);
  fail({"https://a.test/1"});

  auto hits = storedHits(*store_);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].dispatchTime, first);
  EXPECT_EQ(hits[0].lastDispatchTime, clock_.now());
}

TEST_F(TAGDataProviderTest, ASaveDropsTheOldestHitsBeyondTheCountLimit) {
  {
    // A store takes the limit in force when it is made.
    platform::Limits limits;
    limits.tagStores.hits = 3;
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    // The provider reads the limits while it is being made, so open() has to run before the
    // environment scope ends.
    open();
  }
  EXPECT_EQ(store_->maxHitCount(), 3u);
  for (int i = 0; i < 4; ++i) {
    add("https://a.test/" + std::to_string(i));
    clock_.clock().advance(1);
  }
  std::vector<std::string> kept{"https://a.test/1", "https://a.test/2", "https://a.test/3"};
  EXPECT_EQ(storedURLs(*store_), kept);

  store_->setMaxHitCount(0);
  add("https://a.test/4");
  EXPECT_EQ(storedURLs(*store_).size(), 4u);
}

// Each address has 101 bytes against a limit of 250: two make 202, a third would make 303 and is
// refused. Deleting the oldest brings the sum back to 101, so the next one fits at 202.
TEST_F(TAGDataProviderTest, AHitThatWouldPassTheStoresBytesIsRefusedAndTheStoredOnesStay) {
  const std::string url(100, 'u');
  {
    platform::Limits limits;
    limits.tagStores.hitBytes = 250;
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    open();
  }
  tagtest::LogRecorder log;
  add(url + "1");
  add(url + "2");
  add(url + "3");
  EXPECT_EQ(storedURLs(*store_), (std::vector<std::string>{url + "1", url + "2"}));
  EXPECT_TRUE(log.contains("The tag manager's hit store refused a hit of 101 bytes"));
  // What is delivered makes room again, counted anew from what stays.
  store_->fetchHitsWithLimit(1, [&](std::optional<std::vector<TAGHit>> hits) {
    ASSERT_TRUE(hits);
    store_->deleteHits(*hits);
  });
  syncHitThread();
  add(url + "4");
  EXPECT_EQ(storedURLs(*store_), (std::vector<std::string>{url + "2", url + "4"}));
}

TEST_F(TAGDataProviderTest, ASaveDropsHitsThirtyDaysOld) {
  open();
  // The expired hit's deletion counts towards the count limit of the same save.
  store_->setMaxHitCount(2);
  add("https://a.test/expired");
  clock_.clock().advance(1);
  add("https://a.test/kept");
  // Puts the clock exactly 30 days after the first hit and one second short of that for the
  // second: a hit goes on reaching the age limit, not only once past it.
  clock_.clock().advance(TAGDataProvider::kDefaultMaxHitAge - 1);
  // Only a save that finds changes applies the limits.
  EXPECT_EQ(storedURLs(*store_).size(), 2u);
  // This save finds three hits. Dropping the expired one leaves two, which meets the limit of 2;
  // were it still counted, "kept" would go as well.
  add("https://a.test/new");
  std::vector<std::string> left{"https://a.test/kept", "https://a.test/new"};
  EXPECT_EQ(storedURLs(*store_), left);
}

TEST_F(TAGDataProviderTest, AStoreOfThePreviousSchemaIsMigratedWithItsHits) {
  {
    auto previous = TAGModel::modelWithDescription(TAGModel::previousModelDescription());
    ASSERT_TRUE(previous.ok());
    auto file = platform::store::SqliteStore::open(previous.value(), storePath());
    ASSERT_TRUE(file.ok());
    auto context = platform::store::ObjectContext::create(
        platform::store::ConcurrencyType::Confinement, file.value());
    for (int i = 0; i < 2; ++i) {
      auto hit = context->insertNewObject("TAGHit");
      ASSERT_TRUE(hit.ok());
      (*hit)->setValueForKey("https://a.test/" + std::to_string(i), "dispatchURL");
      (*hit)->setValueForKey(clock_.now().addingTimeInterval(i), "timestamp");
      (*hit)->setValueForKey(clock_.now(), "dispatchTime");
    }
    // The save hands back an optional error, so false means it was written. The block then ends
    // and releases context and file before the provider opens the same path.
    ASSERT_FALSE(context->save());
  }
  clock_.clock().advance(5);
  open();

  auto hits = storedHits(*store_);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].url, "https://a.test/1");
  // Stamped one second after the start and read five seconds after it, hence -4.
  EXPECT_EQ(hits[1].timestamp, clock_.now().addingTimeInterval(-4));
  EXPECT_TRUE(hits[0].dispatchTime);
  EXPECT_FALSE(hits[0].lastDispatchTime);
  auto tmp = platform::Sandbox::tmp();
  EXPECT_FALSE(std::filesystem::exists(tmp + "/" + TAGModel::kMigrationFileName));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  // The migrated file is a store of the current schema: it takes marks and opens again.
  fail({"https://a.test/0"});
  open();
  EXPECT_TRUE(storedHits(*store_)[0].lastDispatchTime);
}

TEST_F(TAGDataProviderTest, ADamagedFileIsReplacedByAnEmptyStore) {
  // These bytes lack the header of an SQLite database, so the file cannot be opened as one.
  zvtest::writeFile(storePath(), std::string(4096, 'x'));
  open();
  ASSERT_TRUE(onHitThread([&] { return store_->context() != nullptr; }));
  // Has to be read before the next line: the fetch there counts the empty store and turns the
  // value to false.
  EXPECT_TRUE(store_->hasHits().value());
  EXPECT_TRUE(storedURLs(*store_).empty());
  EXPECT_FALSE(store_->hasHits().value());
  add("https://a.test/1");
  EXPECT_TRUE(store_->hasHits().value());
}

// Another process holding the file's lock past the store's wait leaves the file and its hits as
// they are: no store now, the hits back once the lock is let go.
TEST_F(TAGDataProviderTest, AFileLockedByAnotherProcessIsKeptWithItsHits) {
  open();
  add("https://a.test/1");
  // The provider's own connection has to be gone first, as it could keep the exclusive lock below
  // from being granted.
  store_.reset();
  syncHitThread();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(TAGModel::coordinatorWithURL(platform::URL::fileURLWithPath(storePath())), nullptr);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  // In exclusive locking mode SQLite holds the file lock beyond COMMIT; closing the connection
  // releases it.
  sqlite3_close(other);
  open();
  EXPECT_EQ(storedURLs(*store_), std::vector<std::string>{"https://a.test/1"});
}

// Were the nested waiting block queued, the hit thread would wait for itself and hang. Running
// inline puts 1 and 2 ahead of 3, and the outer wait makes it sound to read the order afterwards.
TEST(TAGDispatchUtilTest, BackgroundOnTheHitThreadRunsAtOnce) {
  std::vector<int> order;
  TAGDispatchUtil::background(
      [&] {
        EXPECT_EQ(platform::Thread::currentName(), "TAGThread");
        TAGDispatchUtil::background([&] { order.push_back(1); }, true);
        TAGDispatchUtil::background([&] { order.push_back(2); }, false);
        order.push_back(3);
      },
      true);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
