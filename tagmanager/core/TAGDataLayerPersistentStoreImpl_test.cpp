#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"
#include "platform/store/LockWait.h"
#include "platform/store/SqliteFileLayer.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGTestSupport.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"

namespace {

using tagtest::num;
using tagtest::object;
using tagtest::str;

std::string described(const TAGObjectPtr& o) { return o ? o->description() : "nil"; }

// Milliseconds as the store keeps them.
std::int64_t wholeMillisOf(double millis) {
  return millis > 0 ? static_cast<std::int64_t>(millis) : 0;
}

class Collect : public TAGDataLayerPersistentStoreCallback {
 public:
  void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) override {
    loaded = std::move(keyValues);
    answered = true;
  }
  std::vector<TAGKeyValue> loaded;
  bool answered = false;
};

class TAGDataLayerPersistentStoreImplTest : public ::testing::Test {
 protected:
  std::shared_ptr<TAGDataLayerPersistentStoreImpl> makeStore(std::uint32_t limit = 2000) {
    return std::make_shared<TAGDataLayerPersistentStoreImpl>("tagmanager.db", limit, queue);
  }
  void save(std::vector<TAGKeyValue> keyValues, std::uint64_t lifetime = 60'000) {
    store->saveKeyValues(keyValues, lifetime);
    queue->waitUntilAllOperationsAreFinished();
  }
  std::vector<TAGKeyValue> load() {
    auto collect = std::make_shared<Collect>();
    store->loadSaved(collect);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(collect->answered);
    return collect->loaded;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& kv : load()) out.push_back(kv.key);
    return out;
  }
  // Runs SQL on the database file directly.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::string dbPath() { return platform::Sandbox::library() + "/tagmanager.db"; }
  // The rows in the file, counted directly.
  int rows() {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM datalayer", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
  }
  std::shared_ptr<TAGDataLayerPersistentStoreImpl> storeOf(std::uint64_t maximumBytes) {
    return std::make_shared<TAGDataLayerPersistentStoreImpl>("tagmanager.db", 2000, queue,
                                                             maximumBytes);
  }

  // Every row of the table as it stands (and the table's last row id), for comparing generations.
  std::vector<std::string> tableRows() {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_prepare_v2(db,
                       "SELECT ID || '|' || hex(key) || '|' || hex(value) || '|' || expires || '|' "
                       "|| ifnull(hex(path), '-') || '|' || kept FROM datalayer UNION ALL SELECT "
                       "'seq ' || seq FROM sqlite_sequence",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  std::string fileBytes() {
    std::ifstream in(dbPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void restoreFile(const std::string& bytes) {
    std::filesystem::remove(dbPath() + "-journal");
    std::ofstream(dbPath(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Runs `asks` against the store while its queue is held, so that what they ask is one batch.
  void oneBatch(const std::function<void()>& asks) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue->addOperation([released] { released.wait(); });
    asks();
    release.set_value();
    queue->waitUntilAllOperationsAreFinished();
  }

  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  std::shared_ptr<platform::OperationQueue> queue = std::make_shared<platform::OperationQueue>();
  std::shared_ptr<TAGDataLayerPersistentStoreImpl> store = makeStore();
};

TEST_F(TAGDataLayerPersistentStoreImplTest, ValuesComeBackWithTheirKindsAndKeysAsWritten) {
  std::vector<TAGKeyValue> saved = {
      {"flag", TAGBoolean::booleanWithBool(true)},
      {"numbers", TAGList::make({num(1), TAGNumber::withDouble(2.5), TAGNumber::withDouble(3)})},
      {"nested", object(R"({"a": {"b": [1, "x", null]}, "c": false})")},
      {"jsonBool", TAGNumber::withBool(false)},
      {"index", TAGNumber::withUnsigned(7)},
      {"cleared", TAGNull::null()},
      {"text", str("Grüße \"quoted\"")},
      // Keys that look like numbers stay text as written.
      {"1.0", num(1)},
      {"007", num(2)},
      {"", num(3)},
  };
  save(saved);
  auto loaded = load();
  ASSERT_EQ(loaded.size(), saved.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(loaded[i], saved[i])
        << saved[i].description() << " came back as " << loaded[i].description();
    EXPECT_EQ(loaded[i].value->kind(), saved[i].value->kind()) << saved[i].key;
  }
  EXPECT_NE(loaded[0].value->as<TAGBoolean>(), nullptr);
  auto numbers = loaded[1].value->as<TAGList>()->items();
  EXPECT_EQ(numbers[2]->as<TAGNumber>()->storage(), TAGNumber::Storage::Double);
  EXPECT_EQ(loaded[3].value->as<TAGNumber>()->storage(), TAGNumber::Storage::Boolean);
}

TEST_F(TAGDataLayerPersistentStoreImplTest, ArchivesRefuseBrokenBytes) {
  auto bytes = TAGDataLayerPersistentStoreImpl::serialize(object(R"({"a": [1, "x"]})"));
  ASSERT_TRUE(bytes);
  for (std::size_t n = 0; n < bytes->size(); ++n) {
    EXPECT_EQ(TAGDataLayerPersistentStoreImpl::unserialize(bytes->substr(0, n)), nullptr) << n;
  }
  EXPECT_EQ(TAGDataLayerPersistentStoreImpl::unserialize(*bytes + "x"), nullptr);
  // A keyed object of any other class is refused.
  auto boolean = *TAGDataLayerPersistentStoreImpl::serialize(TAGBoolean::booleanWithBool(true));
  auto other = boolean;
  other.replace(other.find("TAGBoolean"), 10, "TAGBoolXan");
  EXPECT_NE(TAGDataLayerPersistentStoreImpl::unserialize(boolean), nullptr);
  EXPECT_EQ(TAGDataLayerPersistentStoreImpl::unserialize(other), nullptr);

  // A row that does not decode contributes nothing; the others load.
  save({{"good", num(1)}});
  exec("INSERT INTO datalayer (key, value, expires) VALUES ('bad', x'0102', 9999999999999)");
  tagtest::LogRecorder log;
  EXPECT_EQ(keys(), std::vector<std::string>{"good"});
  EXPECT_TRUE(log.contains("W Skipping a saved data-layer value that cannot be read"));
}

TEST_F(TAGDataLayerPersistentStoreImplTest, RowsExpireAndASaveReplacesWhatItsKeyHeld) {
  save({{"a", num(1)}, {"b", num(1)}}, 60'000);
  save({{"a", num(2)}}, 120'000);
  // The new value takes the place of the one it replaces.
  EXPECT_EQ(load(), (std::vector<TAGKeyValue>{{"a", num(2)}, {"b", num(1)}}));
  EXPECT_EQ(rows(), 2);

  clock.advance(59.999);
  EXPECT_EQ(load().size(), 2u);
  clock.advance(0.001);
  EXPECT_EQ(load(), (std::vector<TAGKeyValue>{{"a", num(2)}}));
  clock.advance(60);
  EXPECT_TRUE(load().empty());
}

// One limit of rows, the same when a push is written, kept and replayed: a push past it is refused
// whole with a line; a push within it is kept whole, and when newer pushes need its room it goes
// whole, the oldest pushes first, with a line naming its keys, on stderr too (its values go before
// their lifetime). The rows of the last push always stay.
TEST_F(TAGDataLayerPersistentStoreImplTest, AFullStoreEvictsWholePushesOldestFirst) {
  auto push = [](const char* prefix, int keys) {
    std::vector<TAGKeyValue> out;
    for (int i = 0; i < keys; ++i) out.push_back({prefix + std::to_string(i), num(i)});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<TAGKeyValue>> pushes;  // saved in one launch, one after the other
    std::vector<std::string> kept;                 // the first key of each push kept
    const char* line;                              // a line said, or nullptr for none
  };
  const Case cases[] = {
      {"within the limit", {push("a", 4), push("b", 6)}, {"a0", "b0"}, nullptr},
      {"the oldest push goes whole",
       {push("a", 4), push("b", 4), push("c", 3)},
       {"b0", "c0"},
       "Dropped the data layer's lasting values of a0, a1, a2, a3 before their lifetime"},
      {"a push of the whole limit keeps all of it",
       {push("a", 2), push("b", 10)},
       {"b0"},
       "Dropped the data layer's lasting values of a0, a1 before their lifetime"},
      {"the next one-row push takes a whole push",
       {push("b", 10), push("c", 1)},
       {"c0"},
       "Dropped the data layer's lasting values of b0, b1, b2, b3, b4 and 5 more"},
      {"a push past the limit is refused whole",
       {push("a", 3), push("b", 11)},
       {"a0"},
       "Not saved: the data layer's lasting values of b0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue->waitUntilAllOperationsAreFinished();
    exec("DROP TABLE IF EXISTS datalayer");
    store = makeStore(10);
    tagtest::LogRecorder log;
    std::vector<std::string> told;
    auto before =
        platform::HomeRefusal::setSink([&told](const std::string& line) { told.push_back(line); });
    for (const auto& p : c.pushes) save(p);
    platform::HomeRefusal::setSink(before);
    std::vector<std::string> firsts;
    std::string last;
    std::size_t rows = 0;
    for (const auto& key : keys()) {
      ++rows;
      if (key.substr(0, 1) != last) firsts.push_back(key);
      last = key.substr(0, 1);
    }
    EXPECT_EQ(firsts, c.kept);
    EXPECT_LE(rows, 10u);
    // Every push kept is there whole.
    const auto loaded = load();
    for (const auto& p : c.pushes) {
      if (std::find(c.kept.begin(), c.kept.end(), p.front().key) == c.kept.end()) continue;
      EXPECT_EQ(std::count_if(loaded.begin(), loaded.end(),
                              [&](const TAGKeyValue& kv) { return kv.key[0] == p.front().key[0]; }),
                static_cast<long>(p.size()));
    }
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
    const bool dropped = c.line && std::string(c.line).starts_with("Dropped");
    EXPECT_EQ(told.size(), dropped ? 1u : 0u);
    if (dropped && !told.empty()) {
      EXPECT_NE(told[0].find("Library/tagmanager.db keeps at most 10 rows"), std::string::npos)
          << told[0];
    }
  }

  // A store made with the defaults takes the limit in force.
  EXPECT_EQ(std::make_shared<TAGDataLayerPersistentStoreImpl>()->maxNumStoredItems(), 2000u);
  platform::Limits limits;
  limits.tagStores.dataLayerRows = 2;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  EXPECT_EQ(std::make_shared<TAGDataLayerPersistentStoreImpl>()->maxNumStoredItems(), 2u);
}

TEST_F(TAGDataLayerPersistentStoreImplTest, PrefixesDeleteTheKeyAndTheKeysBelowItExactly) {
  struct Case {
    std::string prefix;
    std::vector<std::string> left;
  };
  const std::vector<std::string> all = {"user",    "user.id", "user.a.b", "User.name", "username",
                                        "users.x", "a_b.c",   "axb.c",    "a%.c",      "ab.c"};
  const std::vector<Case> cases = {
      {"user", {"User.name", "username", "users.x", "a_b.c", "axb.c", "a%.c", "ab.c"}},
      {"user.a",
       {"user", "user.id", "User.name", "username", "users.x", "a_b.c", "axb.c", "a%.c", "ab.c"}},
      {"a_b",
       {"user", "user.id", "user.a.b", "User.name", "username", "users.x", "axb.c", "a%.c",
        "ab.c"}},
      {"a%",
       {"user", "user.id", "user.a.b", "User.name", "username", "users.x", "a_b.c", "axb.c",
        "ab.c"}},
      {"", all},
  };
  load();  // makes the table
  for (const auto& c : cases) {
    exec("DELETE FROM datalayer");
    std::vector<TAGKeyValue> rows;
    for (const auto& key : all) rows.push_back({key, num(1)});
    save(rows);
    store->clearKeysWithPrefix(c.prefix);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(keys(), c.left) << c.prefix;
  }
}

TEST_F(TAGDataLayerPersistentStoreImplTest, AFileWithoutTheTableGetsItQuietlyWhateverComesFirst) {
  enum class First { Load, Save, Clear };
  struct Case {
    const char* name;
    const char* sqlBefore;  // run on the file first; nullptr: no file at all
    First first;
  };
  const Case cases[] = {
      {"no file, a load first", nullptr, First::Load},
      {"an empty file, a save first", "", First::Save},
      {"a file with another table, a prefix deletion first", "CREATE TABLE other (x);",
       First::Clear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dbPath());
    if (c.sqlBefore) exec(c.sqlBefore);
    store = makeStore();
    tagtest::LogRecorder log;
    switch (c.first) {
      case First::Load:
        EXPECT_TRUE(load().empty());
        break;
      case First::Save:
        save({{"first", num(1)}});
        break;
      case First::Clear:
        store->clearKeysWithPrefix("first");
        queue->waitUntilAllOperationsAreFinished();
        break;
    }
    save({{"k", str("v")}});
    const auto expected = c.first == First::Save ? std::vector<std::string>{"first", "k"}
                                                 : std::vector<std::string>{"k"};
    EXPECT_EQ(keys(), expected);
    for (const auto& line : log.lines()) {
      EXPECT_TRUE(line.starts_with("D ") || line.starts_with("V ")) << line;
    }
  }
}

// A file written by the earlier layout (the four columns alone, no indexes) is brought up to
// date at its first open: every row it held is replayed, counted toward the limits, and superseded
// by a later save of its key as the rows this version writes are.
TEST_F(TAGDataLayerPersistentStoreImplTest, AFileOfTheEarlierLayoutKeepsEveryRow) {
  auto hex = [](const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out = "x'";
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out + "'";
  };
  exec(
      "CREATE TABLE IF NOT EXISTS datalayer ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
      "'key' STRING NOT NULL, 'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL);");
  const std::vector<TAGKeyValue> earlier = {
      {"user.id", num(7)}, {"cart", object(R"(["a", "b"])")}, {"flag", str("on")}};
  // Each lasts 30 s more; a save for 60 s outlives it.
  const auto expires = static_cast<std::int64_t>(
      (platform::Clock::current()->now().timeIntervalSince1970() + 30) * 1000);
  for (const auto& kv : earlier) {
    exec("INSERT INTO datalayer (key, value, expires) VALUES (" + hex(kv.key) + ", " +
         hex(*TAGDataLayerPersistentStoreImpl::serialize(kv.value)) + ", " +
         std::to_string(expires) + ")");
  }
  store = makeStore();
  EXPECT_EQ(load(), earlier);
  save({{"flag", str("off")}});
  EXPECT_EQ(load(), (std::vector<TAGKeyValue>{earlier[0], earlier[1], {"flag", str("off")}}));
  EXPECT_EQ(rows(), 3);
}

TEST_F(TAGDataLayerPersistentStoreImplTest,
       ADatabaseThatCannotOpenLoadsNothingAndTheDataLayerGetsReady) {
  std::filesystem::create_directories(dbPath() + "/occupied");
  tagtest::LogRecorder log;
  save({{"a", num(1)}});
  EXPECT_TRUE(load().empty());
  EXPECT_FALSE(log.lines().empty());

  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
  dataLayer->push(tagtest::map(R"({"b": 1})"));  // waits for the (empty) load
  EXPECT_TRUE(dataLayer->persistentStoreLoaded());
}

TEST_F(TAGDataLayerPersistentStoreImplTest, ADataLayerGetsItsLifetimeValuesBackAtTheNextStart) {
  {
    auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
    dataLayer->push(tagtest::map(R"({"a": {"b.c": 1}, "flag": true, "tm": {"lifetime": "1d"}})"));
    dataLayer->push(tagtest::map(R"({"a": {"b.c": 2}, "tm": {"lifetime": "1d"}})"));
    dataLayer->push(tagtest::map(R"({"gone": 1})"));
    queue->waitUntilAllOperationsAreFinished();
  }
  auto next = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
  next->push(tagtest::map(R"({"other": 1})"));
  // A key with a "." inside a map comes back as that one key.
  EXPECT_TRUE(TAGObject::isEqual(next->get("a"), object(R"({"b.c": 2})")));
  EXPECT_EQ(next->get("a.b.c"), nullptr);
  EXPECT_NE(next->get("flag")->as<TAGBoolean>(), nullptr);
  EXPECT_EQ(next->get("gone"), nullptr);
}

// A lasting value whose text is shared in memory (one text at three places) is kept at the size
// it is written and replayed, and paid at that size before anything of it is built; a save
// larger than the store is refused, keeping what it holds; a store at its limit makes room, oldest
// first.
TEST_F(TAGDataLayerPersistentStoreImplTest, WhatIsKeptIsPaidAtItsSizeAndTheStoreHoldsItsLimit) {
  const TAGObjectPtr text = str(std::string(64 * 1024, 't'));
  auto update = [&](const char* key) {
    return TAGMap::make(
        {{str(key),
          TAGMap::make({{str("x"), text}, {str("y"), TAGList::make({text, text, num(1)})}})},
         {str("tm"), TAGMap::make({{str("lifetime"), str("1d")}})}});
  };
  auto storedBytes = [&] {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    sqlite3_prepare_v2(db, "SELECT key, value FROM datalayer", -1, &stmt, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      bytes += TAGDataLayerPersistentStoreImpl::rowBytes(
          {static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
           static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))},
          {static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
           static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1))});
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes;
  };
  const std::size_t kept = store->keptBytes(*update("a"));
  EXPECT_GT(kept, 3 * 64 * 1024 + 5 * TAGDataLayer::kReplayedObjectBytes);
  // What merging the push into the model costs, kept nowhere.
  const std::size_t merged = [&] {
    TAGBudget budget({1 << 30, 600, 0});
    TAGBudget::Scope scope(budget);
    TAGDataLayer::dataLayer()->push(update("a"));
    return budget.spent();
  }();
  EXPECT_GT(merged, 0u);
  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(storeOf(kept + kept / 2));
  tagtest::LogRecorder log;
  struct Case {
    const char* key;
    std::size_t budget;
    const char* line;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"a", kept, nullptr, {"a.x", "a.y"}},
      {"b", kept - 1, "over the budget of the work that pushed them", {"a.x", "a.y"}},
      // No room for both: the oldest rows make room.
      {"c", kept, "DataLayer store full, deleting 2 entries to make room.", {"c.x", "c.y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    log.clear();
    TAGBudget budget({merged + c.budget, 600, 0});
    {
      TAGBudget::Scope scope(budget);
      dataLayer->push(update(c.key));
    }
    queue->waitUntilAllOperationsAreFinished();
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line));
    }
    EXPECT_EQ(storedBytes(), kept);
    EXPECT_EQ(keys(), c.keys);
  }
  // A save larger than the whole store is refused, and what it holds stays.
  log.clear();
  dataLayer->push(TAGMap::make({{str("d"), TAGList::make({text, text, text, text, text})},
                                {str("tm"), TAGMap::make({{str("lifetime"), str("1d")}})}}));
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(log.contains("more than the " + std::to_string(kept + kept / 2)));
  EXPECT_EQ(storedBytes(), kept);
}

// Every row a store keeps within its limits is replayed, whatever rows came before it; a row
// that cannot be (written under larger limits) is dropped with a line, and the rows past the limit
// a launch reads with are the oldest, dropped likewise: never a newer row.
TEST_F(TAGDataLayerPersistentStoreImplTest, ARowThatCannotBeReplayedIsDroppedAndHidesNothing) {
  auto nulls = [](std::size_t count) {
    return TAGList::make(std::vector<TAGObjectPtr>(count, TAGNull::null()));
  };
  const std::uint64_t limit = 64 * 1024;
  const std::size_t bigBytes = TAGDataLayerPersistentStoreImpl::rowBytes(
      "big", *TAGDataLayerPersistentStoreImpl::serialize(nulls(400)));
  ASSERT_GT(bigBytes, limit);
  ASSERT_LT(bigBytes, 2 * limit);
  struct Case {
    const char* name;
    std::vector<TAGKeyValue> saved;  // each saved by itself, in order, under twice the limit
    std::vector<std::string> replayed;
    const char* line;
  };
  const Case cases[] = {
      {"a row larger than the store",
       {{"first", num(1)}, {"big", nulls(400)}, {"last", num(2)}},
       {"first", "last"},
       "E Dropped the saved data-layer value of big: replaying it would cost"},
      {"rows past the limit",
       {{"old", nulls(200)}, {"new", nulls(200)}, {"newest", num(2)}},
       {"new", "newest"},
       "W The data layer's store held more than the 65536 bytes it replays: dropped its 1 oldest "
       "rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DROP TABLE IF EXISTS datalayer");
    store = storeOf(2 * limit);
    for (const auto& row : c.saved) save({row});
    ASSERT_EQ(rows(), static_cast<int>(c.saved.size()));
    tagtest::LogRecorder log;
    store = storeOf(limit);
    auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
    dataLayer->push(tagtest::map(R"({"after": 3})"));
    EXPECT_TRUE(log.contains(c.line));
    std::vector<std::string> replayed;
    for (const auto& row : c.saved) {
      if (dataLayer->get(row.key)) replayed.push_back(row.key);
    }
    EXPECT_EQ(replayed, c.replayed);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rows(), static_cast<int>(c.replayed.size()));
  }
}

// The model as it stands, kinds and key order included (or, not `ordered`, each map's keys
// sorted): a number key stays a number, a key with a "." stays one key.
std::string shape(const TAGObjectPtr& o, bool ordered = true) {
  if (!o) return "nil";
  if (const auto* map = o->as<TAGMap>()) {
    std::vector<std::string> entries;
    for (const auto& [key, value] : map->entries()) {
      entries.push_back(shape(key, ordered) + ":" + shape(value, ordered) + ",");
    }
    if (!ordered) std::sort(entries.begin(), entries.end());
    std::string out = "{";
    for (const auto& entry : entries) out += entry;
    return out + "}";
  }
  if (const auto* list = o->as<TAGList>()) {
    std::string out = "[";
    for (const auto& item : list->items()) out += shape(item, ordered) + ",";
    return out + "]";
  }
  const char* kind = o->as<TAGString>() ? "s" : (o->as<TAGNumber>() ? "n" : "o");
  return kind + o->description();
}

// What a launch replays is the model the earlier launch pushed: every unexpired lasting push
// again, in order, each value with its own lifetime and its own shape (a map cleared with {}, keys
// with a "." inside maps, number keys, the order of a map's keys), whatever batches the saves were
// written in; a value too large for the store is refused by itself, with a line, and those pushed
// beside it are kept; and a flood of pushes keeps a row for each key it saved, every value kept.
TEST_F(TAGDataLayerPersistentStoreImplTest, TheNextLaunchReplaysTheModelThePushesMade) {
  using tagtest::map;
  struct Push {
    TAGMapPtr values;
    const char* lifetime = "1d";
  };
  const std::string big(80 * 1024, 'b');
  std::vector<Push> flood;
  for (int i = 0; i < 20'000; ++i) {
    flood.push_back({TAGMap::make({{str("k" + std::to_string(i % 100)), num(i)}})});
  }
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    double laterSeconds;               // how long after the pushes the next launch comes
    std::vector<std::string> refused;  // top-level keys refused as too large
    int rows;                          // the rows kept, where the case says (else -1)
  };
  const Case cases[] = {
      {"repeated key",
       {{map(R"({"a": 1})")}, {map(R"({"a": 2})")}, {map(R"({"a": 3})")}},
       0,
       {},
       -1},
      {"list merges",
       {{map(R"({"l": [1, 2, 3]})")}, {map(R"({"l": ["x"]})")}, {map(R"({"l": [null, "y"]})")}},
       0,
       {},
       -1},
      {"nested lists",
       {{map(R"({"l": [[1, 2], {"k": 1}]})")},
        {map(R"({"l": [[3]]})")},
        {map(R"({"l": [[], {"j": 2}]})")}},
       0,
       {},
       -1},
      {"a key below between lists",
       {{map(R"({"l": [1, 2, 3]})")}, {map(R"({"l": {"k": 1}})")}, {map(R"({"l": [9]})")}},
       0,
       {},
       -1},
      {"a key above between lists",
       {{map(R"({"a": {"b": [1, 2]}})")}, {map(R"({"a": 5})")}, {map(R"({"a": {"b": [7]}})")}},
       0,
       {},
       -1},
      {"a key above replaces those below",
       {{map(R"({"a": {"b": 1, "c": 2}})")}, {map(R"({"a": 3})")}},
       0,
       {},
       -1},
      {"a key below after one above",
       {{map(R"({"u": 1})")}, {map(R"({"u": {"id": 2}})")}},
       0,
       {},
       -1},
      {"a cart saved at every lookup",
       {{map(R"({"cart": {"items": ["a", "b"], "total": 2}})")},
        {map(R"({"cart": {"items": ["c"], "total": 3}, "user": "u"})")},
        {map(R"({"cart": {"items": ["d", "e", "f"], "total": 4}})")}},
       0,
       {},
       -1},
      {"one save naming a key twice", {{map(R"({"a.b": [1, 2], "a": {"b": [3]}})")}}, 0, {}, -1},
      {"a list cleared with {}",
       {{map(R"({"cart": ["a", "b"]})")}, {map(R"({"cart": {}})")}},
       0,
       {},
       -1},
      {"a value cleared with {} below a map",
       {{map(R"({"user": {"prefs": 5, "id": 1}})")}, {map(R"({"user": {"prefs": {}}})")}},
       0,
       {},
       -1},
      {"a map's keys keep the order they came in",
       {{map(R"({"m": {"x": 1}})")},
        {map(R"({"m": {"y": 2}})")},
        {map(R"({"m": {"x": 3}})")},
        {map(R"({"m": {"z": 4, "y": 5}})")}},
       0,
       {},
       -1},
      {"keys with a dot inside maps and number keys",
       {{map(R"({"a": {"b.c": 1}, "d.e": {"f.g": [1]}})")},
        {TAGMap::make({{str("n"), TAGMap::make({{num(7), str("seven")}, {str("7"), num(8)}})}})},
        {map(R"({"a": {"b.c": 2}})")}},
       0,
       {},
       -1},
      {"a 30-day cart merged with a 3-second list, 5 s later",
       {{map(R"({"cart": ["a", "b", "c"]})"), "30d"}, {map(R"({"cart": ["x"]})"), "3s"}},
       5,
       {},
       -1},
      {"a 3-second cart merged with a 30-day list, 5 s later",
       {{map(R"({"cart": ["a", "b", "c"]})"), "3s"}, {map(R"({"cart": ["x"]})"), "30d"}},
       5,
       {},
       -1},
      {"a 3-second value over a 30-day one, 5 s later",
       {{map(R"({"a": 1, "b": 1})"), "30d"}, {map(R"({"a": 2})"), "3s"}},
       5,
       {},
       -1},
      {"a value too large for the store beside small ones",
       {{map(R"({"small": 1})")},
        {TAGMap::make({{str("big"), str(big)}, {str("beside"), num(2)}, {str("small"), num(3)}})}},
       0,
       {"big"},
       -1},
      {"a flood of lasting pushes", flood, 0, {}, 100},
  };
  tagtest::LogRecorder log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last launch's store is done with the file (its replay's tidying included).
    queue->waitUntilAllOperationsAreFinished();
    exec("DROP TABLE IF EXISTS datalayer");
    log.clear();
    auto expected = TAGDataLayer::dataLayer();
    std::set<std::string> topKeys;
    {
      auto saving = TAGDataLayer::dataLayerWithPersistentStore(storeOf(64 * 1024));
      for (const auto& push : c.pushes) {
        if (TAGDataLayer::parseLifetime(push.lifetime).value() > c.laterSeconds * 1000) {
          expected->push(push.values);
        }
        for (const auto& [key, value] : push.values->entries()) {
          topKeys.insert(key->description().substr(0, key->description().find('.')));
        }
        std::vector<TAGMap::Entry> entries(push.values->entries().begin(),
                                           push.values->entries().end());
        entries.emplace_back(str("tm"), TAGMap::make({{str("lifetime"), str(push.lifetime)}}));
        saving->push(TAGMap::make(std::move(entries)));
      }
      // The flood's saves are on disk well within any command's time.
      EXPECT_TRUE(
          saving->finishPendingSaves(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
    }
    for (const auto& key : c.refused) {
      EXPECT_TRUE(log.contains("Not saved: the data layer's lasting value of " + key));
    }
    if (c.rows >= 0) {
      EXPECT_EQ(rows(), c.rows);
    }
    clock.advance(c.laterSeconds);
    auto replayed = TAGDataLayer::dataLayerWithPersistentStore(storeOf(64 * 1024));
    for (const auto& key : topKeys) {
      const bool refused = std::find(c.refused.begin(), c.refused.end(), key) != c.refused.end();
      EXPECT_EQ(shape(replayed->get(key)), refused ? "nil" : shape(expected->get(key))) << key;
    }
  }
}

// Saves not on disk when the command's time is out (their writing held back here) are given up
// with a line, and nothing more is written: the store holds what was saved before, whole.
TEST_F(TAGDataLayerPersistentStoreImplTest, SavesNotOnDiskByTheDeadlineAreGivenUpWithALine) {
  save({{"before", num(1)}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->addOperation([released] { released.wait(); });
  tagtest::LogRecorder log;
  store->saveKeyValues({{"late", num(2)}, {"later", num(3)}}, 60'000);
  EXPECT_FALSE(store->finishPendingOperations(std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(20)));
  auto abandoning = std::async(std::launch::async,
                               [this] { store->abandonPendingOperations(zvtest::hangDeadline()); });
  const auto deadline = zvtest::hangDeadline();
  const char* line = "E Not saved: 2 lasting values of the data layer, as the run's time ran out";
  while (!log.contains(line) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  release.set_value();
  abandoning.get();
  EXPECT_TRUE(log.contains(line));
  store->saveKeyValues({{"after the end", num(4)}}, 60'000);
  queue->waitUntilAllOperationsAreFinished();
  store = makeStore();
  EXPECT_EQ(keys(), std::vector<std::string>{"before"});
}

// A process that ends while its saves are being written (killed, or ending without waiting for
// them) leaves a store, and a copy of it with its journal, that opens whole: each save is there
// entirely or not at all, the app's file layer and SQLite's own agreeing.
TEST_F(TAGDataLayerPersistentStoreImplTest, AProcessEndingMidSaveLeavesAStoreThatOpensWhole) {
  // Forked as it is: the child writes to the store of this test's home.
  GTEST_FLAG_SET(death_test_style, "fast");
  std::vector<TAGObjectPtr> items;
  for (int i = 0; i < 1000; ++i) {
    items.push_back(
        TAGMap::make({{str("name"), str("item " + std::to_string(i))}, {str("n"), num(i)}}));
  }
  const TAGObjectPtr cart = TAGList::make(std::move(items));
  constexpr int kSaves = 12;
  // Queues the saves, lets `done` of them finish, then ends the process as `kill` says.
  auto saveThenEnd = [&](std::size_t done, bool kill) {
    auto saving = std::make_shared<platform::OperationQueue>();
    auto s =
        std::make_shared<TAGDataLayerPersistentStoreImpl>("tagmanager.db", 2000, saving, 64u << 20);
    for (int i = 0; i < kSaves; ++i) {
      s->saveKeyValues({{"cart" + std::to_string(i % 3), cart}, {"k" + std::to_string(i), num(i)}},
                       60'000);
      // The first saves are on disk; the others are written in a batch the end cuts short.
      if (static_cast<std::size_t>(i + 1) == done) s->finishPendingOperations();
    }
    std::this_thread::yield();
    if (kill) ::raise(SIGKILL);
    // As the app ends: no exit handlers or static destructors, which the saving thread still uses.
    std::_Exit(0);
  };
  auto check = [&](const std::string& path, const char* layer) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, layer) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else {
      result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
  };
  int copies = 0;
  for (bool kill : {true, false}) {
    for (std::size_t done : {1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(kill ? "killed" : "ended") + " after " + std::to_string(done));
      exec("DROP TABLE IF EXISTS datalayer");
      if (kill) {
        EXPECT_EXIT(saveThenEnd(done, kill), ::testing::KilledBySignal(SIGKILL), "");
      } else {
        EXPECT_EXIT(saveThenEnd(done, kill), ::testing::ExitedWithCode(0), "");
      }
      // A copy with its journal, as a backup would take it, opens through either layer.
      for (const char* layer : {platform::store::sqliteFileLayerName(), (const char*)nullptr}) {
        const std::string copy = platform::Sandbox::library() + "/copy" + std::to_string(++copies);
        std::filesystem::copy_file(dbPath(), copy + ".db");
        if (std::filesystem::exists(dbPath() + "-journal")) {
          std::filesystem::copy_file(dbPath() + "-journal", copy + ".db-journal");
        }
        EXPECT_EQ(check(copy + ".db", layer), "ok");
      }
      // The store itself replays whole saves only: a cart is all of it, and each save's two rows
      // come together.
      auto loaded = load();
      std::set<std::string> carts;
      std::size_t counters = 0;
      for (const auto& kv : loaded) {
        if (kv.key.starts_with("cart")) {
          EXPECT_TRUE(TAGObject::isEqual(kv.value, cart)) << kv.key;
          carts.insert(kv.key);
        } else {
          ++counters;
        }
      }
      EXPECT_GE(counters, done);
      EXPECT_EQ(carts.size(), std::min<std::size_t>(counters, 3));
    }
  }
}

// A fault at one step of the store's statements: each step counted, the one numbered `at` failed
// with an I/O error, or interrupted in SQLite as the end interrupts a statement.
class StepFault {
 public:
  enum class Mode { Count, Fail, Interrupt };
  StepFault(Mode mode, int at) : mode_(mode), at_(at) {
    TAGDataLayerPersistentStoreImpl::setStepFault([this](sqlite3* db, sqlite3_stmt*) {
      if (++steps_ != at_ || mode_ == Mode::Count) return SQLITE_OK;
      fired_ = true;
      if (mode_ == Mode::Fail) return SQLITE_IOERR;
      interruptNext() = true;
      sqlite3_progress_handler(
          db, 1, [](void*) { return interruptNext().exchange(false) ? 1 : 0; }, nullptr);
      return SQLITE_OK;
    });
  }
  ~StepFault() {
    TAGDataLayerPersistentStoreImpl::setStepFault(nullptr);
    interruptNext() = false;
  }
  int steps() const { return steps_; }
  bool fired() const { return fired_; }

 private:
  static std::atomic<bool>& interruptNext() {
    static std::atomic<bool> next{false};
    return next;
  }
  const Mode mode_;
  const int at_;
  std::atomic<int> steps_{0};
  std::atomic<bool> fired_{false};
};

// Every step of a batch's statements, failed in turn and interrupted in turn, over a store whose
// rows expire, are superseded and are evicted by the batch: the file then holds the rows it held,
// byte for byte, or everything the batch wrote, never less; a fault says so in a line; and the
// store goes on working.
TEST_F(TAGDataLayerPersistentStoreImplTest,
       EveryStatementOfABatchFailedInTurnLeavesOneWholeGeneration) {
  struct Case {
    const char* name;
    std::function<void(TAGDataLayerPersistentStoreImpl&)> asks;
  };
  const Case cases[] = {
      {"saves that expire, supersede and evict",
       [](TAGDataLayerPersistentStoreImpl& s) {
         s.saveKeyValues({{"cart", object(R"(["x", "y", "z"])")}}, 60'000);
         s.saveKeyValues({{"user.id", num(2)}, {"user.name", str("v")}}, 60'000);
         s.saveKeyValues({{"n1", num(1)}, {"n2", num(2)}, {"n3", num(3)}}, 60'000);
       }},
      {"saves around a prefix deletion",
       [](TAGDataLayerPersistentStoreImpl& s) {
         s.saveKeyValues({{"n1", num(1)}, {"user.id", num(3)}}, 60'000);
         s.clearKeysWithPrefix("user");
         s.saveKeyValues({{"n2", num(2)}, {"n3", object(R"([1, 2])")}, {"n4", num(4)}}, 60'000);
       }},
  };
  store = makeStore(6);
  save({{"soon", num(1)}}, 1'000);
  save({{"old1", num(1)}, {"old2", num(2)}});
  save({{"cart", object(R"(["a", "b"])")}});
  save({{"user.id", num(1)}, {"user.name", str("u")}});
  clock.advance(2);
  const std::string before = fileBytes();
  const std::vector<std::string> oldRows = tableRows();
  ASSERT_EQ(oldRows.size(), 7u);
  tagtest::LogRecorder log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restoreFile(before);
    int steps = 0;
    {
      StepFault count(StepFault::Mode::Count, 0);
      store = makeStore(6);
      oneBatch([&] { c.asks(*store); });
      steps = count.steps();
    }
    const std::vector<std::string> newRows = tableRows();
    ASSERT_NE(newRows, oldRows);
    ASSERT_GT(steps, 15);
    for (auto mode : {StepFault::Mode::Fail, StepFault::Mode::Interrupt}) {
      for (int at = 1; at <= steps; ++at) {
        SCOPED_TRACE(std::string(mode == StepFault::Mode::Fail ? "failed" : "interrupted") +
                     " at step " + std::to_string(at) + " of " + std::to_string(steps));
        restoreFile(before);
        log.clear();
        bool fired = false;
        {
          StepFault fault(mode, at);
          store = makeStore(6);
          oneBatch([&] { c.asks(*store); });
          fired = fault.fired();
        }
        ASSERT_TRUE(fired);
        const auto rows = tableRows();
        if (rows == oldRows) {
          EXPECT_EQ(fileBytes(), before);
          EXPECT_TRUE(log.contains("E Not saved: ") || log.contains("E Not deleted: "));
        } else {
          EXPECT_EQ(rows, newRows);
          EXPECT_EQ(mode, StepFault::Mode::Interrupt);
          EXPECT_EQ(at, steps);  // only the commit itself may have gone through
        }
        // The next batch is written whole.
        store = makeStore(6);
        save({{"after", num(9)}});
        EXPECT_EQ(keys().back(), "after");
      }
    }
  }
}

// Another program reading tagmanager.db, its read transaction held through a launch: the launch
// replays what the file holds, and its saves wait for the reader; once the reader lets go they
// are written. A reader that holds on past the end leaves them unsaved, with a line naming the
// file, and the file as it was; the end does not wait for it.
TEST_F(TAGDataLayerPersistentStoreImplTest, AReaderHoldingTheFileThroughALaunch) {
  for (bool letsGo : {true, false}) {
    SCOPED_TRACE(letsGo ? "the reader lets go" : "the reader holds on past the end");
    queue->waitUntilAllOperationsAreFinished();
    exec("DROP TABLE IF EXISTS datalayer");
    store = makeStore();
    save({{"a", num(1)}, {"b", num(2)}, {"c", num(3)}});
    save({{"gone", num(4)}}, 1'000);
    clock.advance(2);
    const std::vector<std::string> held = tableRows();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM datalayer;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    tagtest::LogRecorder log;
    auto launch = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
    EXPECT_EQ(
        described(launch->get("a")) + described(launch->get("b")) + described(launch->get("c")),
        "123");
    EXPECT_EQ(launch->get("gone"), nullptr);
    for (int i = 0; i < 8; ++i) {
      launch->push(TAGMap::make({{str("k" + std::to_string(i)), num(i)},
                                 {str("tm"), TAGMap::make({{str("lifetime"), str("1d")}})}}));
    }
    EXPECT_FALSE(launch->finishPendingSaves(std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(50)));
    if (letsGo) {
      sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
      EXPECT_TRUE(launch->finishPendingSaves(zvtest::hangDeadline()));
      EXPECT_EQ(rows(), 11);
    } else {
      // What the reader cost is said on stderr too, once.
      std::vector<std::string> told;
      auto before = platform::HomeRefusal::setSink(
          [&told](const std::string& line) { told.push_back(line); });
      launch->abandonPendingSaves(zvtest::hangDeadline());
      platform::HomeRefusal::setSink(before);
      EXPECT_TRUE(
          log.contains("E Not saved: 8 lasting values of the data layer (another program kept "
                       "Library/tagmanager.db busy until the run's time ran out; close it)"));
      EXPECT_EQ(told.size(), 1u);
      sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
      EXPECT_EQ(tableRows(), held);
    }
  }
}

// Another program holding tagmanager.db through a launch's load (a writer's lock, or a reader
// while the launch would bring an older file up to date): the launch replays nothing and writes
// nothing, so that the value a container keeps by reading it back (and pushing the default it
// read) never replaces the stored one; once the other program lets go, the next launch replays
// what was kept. What it cost is said once on stderr, naming the file and "close it".
TEST_F(TAGDataLayerPersistentStoreImplTest, ALaunchThatCouldNotReadTheFileWritesNothingOverIt) {
  struct Case {
    const char* name;
    bool earlierLayout;  // the file is of the earlier layout, held by a reader
  };
  const Case cases[] = {{"a writer's lock", false}, {"a reader during an upgrade", true}};
  auto lasting = [](const char* key, TAGObjectPtr value) {
    return TAGMap::make(
        {{str(key), std::move(value)}, {str("tm"), TAGMap::make({{str("lifetime"), str("30d")}})}});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue->waitUntilAllOperationsAreFinished();
    std::filesystem::remove(dbPath());
    if (c.earlierLayout) {
      exec(
          "CREATE TABLE datalayer ( 'ID' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'key' STRING "
          "NOT NULL, 'value' BLOB NOT NULL, 'expires' INTEGER NOT NULL);");
      sqlite3* db = nullptr;
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
      sqlite3_prepare_v2(db, "INSERT INTO datalayer (key, value, expires) VALUES (?, ?, ?)", -1,
                         &stmt, nullptr);
      const auto bytes = *TAGDataLayerPersistentStoreImpl::serialize(num(1));
      sqlite3_bind_blob(stmt, 1, "first_seen", 10, SQLITE_TRANSIENT);
      sqlite3_bind_blob(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 3, std::numeric_limits<std::int64_t>::max());
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    } else {
      auto first = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
      first->push(lasting("first_seen", num(1)));
      first->finishPendingSaves();
    }
    const std::vector<std::string> held = tableRows();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           c.earlierLayout ? "BEGIN; SELECT count(*) FROM datalayer;"
                                           : "BEGIN EXCLUSIVE",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    tagtest::LogRecorder log;
    std::vector<std::string> told;
    platform::HomeRefusal::Sink before =
        platform::HomeRefusal::setSink([&told](const std::string& line) { told.push_back(line); });
    {
      // The run's deadline ends the load's wait well before its own 5 s.
      platform::store::RunDeadlineScope deadline(std::chrono::steady_clock::now() +
                                                 std::chrono::milliseconds(300));
      auto launch = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
      EXPECT_EQ(launch->get("first_seen"), nullptr);
      // What a container does with a value it keeps: reads it back, pushes the default it read.
      launch->push(lasting("first_seen", num(99)));
      launch->push(lasting("other", num(5)));
      launch->clearPersistentKeysWithPrefix("first_seen");
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      EXPECT_TRUE(launch->finishPendingSaves(zvtest::hangDeadline()));
    }
    platform::HomeRefusal::setSink(before);
    sqlite3_close(other);
    EXPECT_EQ(tableRows(), held);
    EXPECT_TRUE(log.contains(
        "lasting values of the data layer, as this launch could not read Library/tagmanager.db"));
    EXPECT_FALSE(log.contains("not an error"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Library/tagmanager.db"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("close it"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("this launch saves none"), std::string::npos) << told[0];
    auto next = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
    EXPECT_EQ(described(next->get("first_seen")), "1");
    EXPECT_EQ(next->get("other"), nullptr);
  }
}

// A push is kept whole or refused whole where a launch could not replay it: at the store's bytes,
// or at the rows a launch replays, it is kept and comes back whole; one byte or one row past them
// it is refused with a line naming its key, and what the key held stays.
TEST_F(TAGDataLayerPersistentStoreImplTest, APushPastTheReplaysBudgetIsRefusedWhole) {
  auto values = [](int keys, int value) {
    std::vector<TAGMap::Entry> entries;
    for (int i = 0; i < keys; ++i) entries.emplace_back(str("k" + std::to_string(i)), num(value));
    return TAGMap::make(std::move(entries));
  };
  auto lasting = [](TAGObjectPtr value) {
    return TAGMap::make(
        {{str("m"), std::move(value)}, {str("tm"), TAGMap::make({{str("lifetime"), str("1d")}})}});
  };
  const std::size_t bytes = store->keptBytes(*lasting(values(40, 2)));
  struct Case {
    const char* name;
    int keys;
    std::uint64_t maximumBytes;
    const char* refusal;  // the line, or nullptr when kept
  };
  const Case cases[] = {
      {"at the store's bytes", 40, bytes, nullptr},
      {"a byte past them", 40, bytes - 1,
       "E Not saved: the data layer's lasting value of m would keep"},
      {"at the rows a launch replays", 60, 1u << 30, nullptr},
      {"a row past them", 61, 1u << 30,
       "E Not saved: the data layer's lasting value of m would keep 61 rows, more than the 60 a "
       "launch replays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue->waitUntilAllOperationsAreFinished();
    exec("DROP TABLE IF EXISTS datalayer");
    auto launch = [&] {
      return TAGDataLayer::dataLayerWithPersistentStore(
          std::make_shared<TAGDataLayerPersistentStoreImpl>("tagmanager.db", 60, queue,
                                                            c.maximumBytes));
    };
    {
      auto first = launch();
      first->push(lasting(values(5, 1)));
      first->finishPendingSaves();
    }
    tagtest::LogRecorder log;
    {
      auto second = launch();
      second->push(lasting(values(c.keys, 2)));
      second->finishPendingSaves();
    }
    auto replayed = launch();
    EXPECT_TRUE(
        TAGObject::isEqual(replayed->get("m"), c.refusal ? values(5, 1) : values(c.keys, 2)))
        << described(replayed->get("m"));
    if (c.refusal) {
      EXPECT_TRUE(log.contains(c.refusal));
    } else {
      EXPECT_FALSE(log.contains("Not saved"));
      EXPECT_FALSE(log.contains("Dropped"));
    }
  }
}

// A value saved again at every launch keeps one row where the new value makes the old one
// redundant (the same list, a longer one, maps of the same keys in the same order), and more
// only where the replay needs them (a shorter list leaves the old tail); either way the replay is
// the model the pushes made.
TEST_F(TAGDataLayerPersistentStoreImplTest, AValueSavedAtEveryLaunchKeepsTheRowsItsReplayNeeds) {
  auto cart = [](int items, const char* prefix) {
    std::vector<TAGObjectPtr> list;
    for (int i = 0; i < items; ++i) {
      list.push_back(TAGMap::make({{str("id"), num(i)}, {str("name"), str(prefix)}}));
    }
    return TAGList::make(std::move(list));
  };
  struct Case {
    const char* name;
    std::function<TAGObjectPtr(int launch)> value;
    int rows;
  };
  const Case cases[] = {
      {"the same cart", [&](int) { return cart(200, "same"); }, 1},
      {"a growing cart", [&](int launch) { return cart(100 + launch, "grown"); }, 1},
      {"a cart of new names", [&](int launch) { return cart(100, launch % 2 ? "a" : "b"); }, 1},
      {"a shrinking cart", [&](int launch) { return cart(20 - launch, "shrunk"); }, 12},
      {"maps whose keys change order",
       [&](int launch) {
         return launch % 2
                    ? TAGList::make({TAGMap::make({{str("x"), num(1)}, {str("y"), num(2)}})})
                    : TAGList::make({TAGMap::make({{str("y"), num(3)}, {str("x"), num(4)}})});
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue->waitUntilAllOperationsAreFinished();
    exec("DROP TABLE IF EXISTS datalayer");
    auto expected = TAGDataLayer::dataLayer();
    for (int launch = 0; launch < 12; ++launch) {
      auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
      auto pushed = TAGMap::make({{str("cart"), c.value(launch)}});
      expected->push(pushed);
      dataLayer->push(TAGMap::make({{str("cart"), c.value(launch)},
                                    {str("tm"), TAGMap::make({{str("lifetime"), str("30d")}})}}));
      dataLayer->finishPendingSaves();
      clock.advance(3600);
    }
    EXPECT_EQ(rows(), c.rows);
    auto replayed = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
    EXPECT_EQ(shape(replayed->get("cart")), shape(expected->get("cart")));
  }
}

// Settings kept under one key, each saved at a launch of its own and saved again later: each keeps
// one row, however many launches (and so expiries) they span.
TEST_F(TAGDataLayerPersistentStoreImplTest, KeysBelowOneKeySavedAtLaunchesOfTheirOwnKeepARowEach) {
  auto expected = TAGDataLayer::dataLayer();
  for (int launch = 0; launch < 120; ++launch) {
    auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
    const auto update = TAGMap::make(
        {{str("settings"), TAGMap::make({{str("s" + std::to_string(launch % 50)), num(launch)}})}});
    expected->push(update);
    std::vector<TAGMap::Entry> entries = update->entries();
    entries.emplace_back(str("tm"), TAGMap::make({{str("lifetime"), str("30d")}}));
    dataLayer->push(TAGMap::make(std::move(entries)));
    dataLayer->finishPendingSaves();
    clock.advance(60);
  }
  EXPECT_EQ(rows(), 50);
  auto replayed = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
  EXPECT_EQ(shape(replayed->get("settings")), shape(expected->get("settings")));
}

// What a push holds comes back as pushed: a list holding the absent-element marker keeps the
// position it marks, values beside the lifetime under "tm" come back with it, and clearing a.b
// leaves the key "b.c" that a map under a holds.
TEST_F(TAGDataLayerPersistentStoreImplTest, ShapesAroundMarkersLifetimesAndClearsComeBackAsPushed) {
  struct Case {
    const char* name;
    std::vector<TAGMapPtr> pushes;  // each with a lifetime of a day
    const char* clear;              // a prefix cleared afterwards, or nullptr
    const char* key;
    const char* expected;  // JSON
  };
  const auto marker = TAGDataLayer::absentMarker();
  const Case cases[] = {
      {"a list holding the absent marker",
       {tagtest::map(R"({"l": [1, 2, 3]})"),
        TAGMap::make({{str("l"), TAGList::make({marker, str("y")})}})},
       nullptr,
       "l",
       R"([1, "y", 3])"},
      {"a value beside the lifetime",
       {tagtest::map(R"({"tm": {"x": 5, "lifetime": "1d"}})")},
       nullptr,
       "tm",
       R"({"x": 5, "lifetime": "1d"})"},
      {"a dotted key beside the lifetime",
       {tagtest::map(R"({"tm.x": 5})")},
       nullptr,
       "tm",
       R"({"x": 5, "lifetime": "1d"})"},
      {"a key with a dot inside a map, its neighbour cleared",
       {tagtest::map(R"({"a": {"b.c": 1, "b": {"c": 2}, "d": 3}})")},
       "a.b",
       "a",
       R"({"b.c": 1, "d": 3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue->waitUntilAllOperationsAreFinished();
    exec("DROP TABLE IF EXISTS datalayer");
    {
      auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
      for (const auto& push : c.pushes) {
        std::vector<TAGMap::Entry> entries = push->entries();
        if (!push->objectForKey("tm")) {
          entries.emplace_back(str("tm"), TAGMap::make({{str("lifetime"), str("1d")}}));
        }
        dataLayer->push(TAGMap::make(std::move(entries)));
      }
      if (c.clear) dataLayer->clearPersistentKeysWithPrefix(c.clear);
      dataLayer->finishPendingSaves();
    }
    tagtest::LogRecorder log;
    auto replayed = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
    EXPECT_EQ(shape(replayed->get(c.key)), shape(object(c.expected)));
    EXPECT_FALSE(log.contains("cannot be read"));
  }
}

// A home in memory where the machine has one (else the test's own): a walk of thousands of
// launches pays each commit's sync to the disk otherwise, which is the disk's cost, not the
// store's.
class MemoryHome {
 public:
  MemoryHome() {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm, error) || ::access(shm.c_str(), W_OK) != 0) return;
    folder_ = (shm / ("zv-datalayer-" + std::to_string(::getpid()) + "-" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(this))))
                  .string();
    zvtest::TempHome::makeMarkedHome(folder_);
    environment_.emplace().setHome(folder_);
  }
  ~MemoryHome() {
    environment_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
  std::optional<platform::EnvironmentScope> environment_;
};

// Unexpired rows of the table by top-level key.
std::map<std::string, std::size_t> rowsByHead(const std::string& path, std::int64_t now) {
  std::map<std::string, std::size_t> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT key FROM datalayer WHERE expires > ?", -1, &stmt, nullptr) ==
          SQLITE_OK) {
    sqlite3_bind_int64(stmt, 1, now);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string key(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
      ++out[key.substr(0, key.find('.'))];
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// Random launches of random lasting pushes (nested maps, lists holding the absent marker, empty
// maps, dotted and number keys, values beside the lifetime, mixed lifetimes, values that change
// shape from launch to launch) and prefix clears, beside settings kept for 30 days; each launch's
// saves one batch, failed or interrupted at a random step now and then, and now and then a launch
// whose load another program holds past its wait, then lets go. After every launch: what it
// replays is what pushing again the unexpired rows of every batch written, in order, gives (a
// launch that could not read writes none): values always, and a map's key order too until a row
// of its key expires; each key's rows stay within what its values
// need; and no kept setting goes before its lifetime. The seed is printed on failure, so that it
// replays.
TEST_F(TAGDataLayerPersistentStoreImplTest, RandomLaunchesReplayTheRowsOfEveryBatchWritten) {
  MemoryHome memory;
  constexpr int kSeeds = 250;
  constexpr int kLaunches = 8;
  constexpr std::uint32_t kStoreRows = 300;
  const std::vector<std::string> heads = {"a", "b", "cart", "tm", "kept"};
  // "cart" most often: a key saved again and again, over what it held.
  const std::vector<std::string> topKeys = {"a", "b", "cart", "cart", "cart", "a.x", "b.y.z"};
  // Whole keys: a row a later save made irrelevant (a value below replacing the one above) is gone,
  // so a prefix below a key clears what the model holds there, not what it held before.
  const std::vector<std::string> prefixes = {"a", "b", "cart", "tm"};
  const std::vector<const char*> lifetimes = {"1s", "3s", "1h", "800"};
  struct Row {
    TAGKeyValue entry;
    std::int64_t expires;
  };
  struct Ask {
    TAGMapPtr push;      // or
    std::string prefix;  // a prefix cleared
  };
  auto nowMillis = [] {
    return platform::Clock::current()->now().timeIntervalSince1970() * 1000.0;
  };
  auto partsOf = [](const TAGKeyValue& entry) {
    std::vector<TAGObjectPtr> parts;
    if (const auto* path = entry.keyPath ? entry.keyPath->as<TAGList>() : nullptr) {
      return path->items();
    }
    std::string_view key = entry.key;
    for (std::size_t start = 0;;) {
      const std::size_t dot = key.find('.', start);
      parts.push_back(
          str(std::string(key.substr(start, dot == std::string::npos ? dot : dot - start))));
      if (dot == std::string::npos) return parts;
      start = dot + 1;
    }
  };
  tagtest::LogRecorder log;
  std::size_t held = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    auto pick = [&rng](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    // At the top a list half the time: lists saved over lists are where rows merge and supersede.
    std::function<TAGObjectPtr(int)> value = [&](int depth) -> TAGObjectPtr {
      switch (depth == 0 && pick(2) == 0 ? 4 : pick(depth > 1 ? 4 : 7)) {
        case 0:
          return num(static_cast<int>(pick(4)));
        case 1:
          return str(std::string(1, static_cast<char>('p' + pick(3))));
        case 2:
          return TAGNull::null();
        case 3:
          return TAGNumber::withBool(pick(2) == 1);
        case 4: {
          std::vector<TAGObjectPtr> items;
          for (std::size_t i = pick(4); i > 0; --i) {
            items.push_back(pick(4) == 0 ? TAGDataLayer::absentMarker() : value(depth + 1));
          }
          return TAGList::make(std::move(items));
        }
        default: {
          const TAGObjectPtr keys[] = {str("x"), str("y"), str("x.y"), num(7)};
          std::vector<TAGMap::Entry> entries;
          for (std::size_t i = pick(3); i > 0; --i) {
            entries.emplace_back(keys[pick(4)], value(depth + 1));
          }
          return TAGMap::make(std::move(entries));
        }
      }
    };
    queue->waitUntilAllOperationsAreFinished();
    exec("DROP TABLE IF EXISTS datalayer");
    std::vector<Row> written;
    // The keys a row of which expired: their maps' key order may since differ from the one the
    // expired rows gave (a key saved again keeps the place it had).
    std::set<std::string> expiredHeads;
    for (int launch = 0; launch < kLaunches; ++launch) {
      SCOPED_TRACE("launch " + std::to_string(launch));
      // Another program holds the file through the load, past its wait, now and then.
      sqlite3* other = nullptr;
      std::optional<platform::store::RunDeadlineScope> deadline;
      if (launch > 0 && pick(8) == 0) {
        ++held;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        deadline.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
      }
      auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(makeStore(kStoreRows));
      dataLayer->waitForSavedEntries();
      {
        auto expected = TAGDataLayer::dataLayer();
        const auto now = wholeMillisOf(nowMillis());
        for (const Row& row : written) {
          if (row.expires <= now) {
            expiredHeads.insert(row.entry.key.substr(0, row.entry.key.find('.')));
            continue;
          }
          const auto* path = row.entry.keyPath ? row.entry.keyPath->as<TAGList>() : nullptr;
          expected->push(path ? TAGDataLayer::expandPath(*path, row.entry.value)
                              : TAGDataLayer::expandKey(row.entry.key, row.entry.value));
        }
        for (const auto& head : heads) {
          const bool ordered = !expiredHeads.contains(head);
          EXPECT_EQ(shape(dataLayer->get(head), ordered),
                    other ? "nil" : shape(expected->get(head), ordered))
              << head;
        }
      }
      std::vector<Ask> asks;
      // The settings kept for 30 days, saved by the first launch and never touched again.
      if (launch == 0) {
        std::vector<TAGMap::Entry> kept;
        for (int i = 0; i < 5; ++i) kept.emplace_back(str("s" + std::to_string(i)), value(1));
        asks.push_back({TAGMap::make({{str("kept"), TAGMap::make(std::move(kept))},
                                      {str("tm"), TAGMap::make({{str("lifetime"), str("30d")}})}}),
                        {}});
      }
      for (std::size_t n = 1 + pick(4); n > 0; --n) {
        if (pick(6) == 0) {
          asks.push_back({nullptr, prefixes[pick(prefixes.size())]});
          continue;
        }
        std::vector<TAGMap::Entry> entries;
        for (std::size_t i = 1 + pick(2); i > 0; --i) {
          entries.emplace_back(str(topKeys[pick(topKeys.size())]), value(0));
        }
        // Now and then a value beside the lifetime, before or after it.
        const std::size_t beside = pick(8);
        std::vector<TAGMap::Entry> tm;
        if (beside == 0) tm.emplace_back(str("x"), value(1));
        tm.emplace_back(str("lifetime"), str(lifetimes[pick(lifetimes.size())]));
        if (beside == 1) tm.emplace_back(str("x"), value(1));
        entries.emplace_back(str("tm"), TAGMap::make(std::move(tm)));
        asks.push_back({TAGMap::make(std::move(entries)), {}});
      }
      log.clear();
      queue->waitUntilAllOperationsAreFinished();
      const std::vector<std::string> before = tableRows();
      const auto mode = !other && pick(3) == 0
                            ? (pick(2) ? StepFault::Mode::Fail : StepFault::Mode::Interrupt)
                            : StepFault::Mode::Count;
      {
        StepFault fault(mode, 1 + static_cast<int>(pick(30)));
        oneBatch([&] {
          for (const Ask& ask : asks) {
            if (ask.push) {
              dataLayer->push(ask.push);
            } else {
              dataLayer->clearPersistentKeysWithPrefix(ask.prefix);
            }
          }
        });
      }
      if (other) {
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        deadline.reset();
        EXPECT_TRUE(log.contains("as this launch could not read Library/tagmanager.db"));
      } else if ((!log.contains("E Not saved: ") && !log.contains("E Not deleted: ")) ||
                 tableRows() != before) {
        // (A batch interrupted at its very commit may have been written all the same: the file
        // says which.)
        const double now = nowMillis();
        for (const Ask& ask : asks) {
          if (ask.push) {
            const auto* tm = ask.push->objectForKey("tm")->as<TAGMap>();
            const auto lifetime =
                *TAGDataLayer::parseLifetime(tm->objectForKey("lifetime")->description());
            for (auto& entry : TAGDataLayer::flattenMap(ask.push)) {
              written.push_back(
                  {std::move(entry), wholeMillisOf(static_cast<double>(lifetime) + now)});
            }
            continue;
          }
          const auto prefix = partsOf({ask.prefix, nullptr});
          std::erase_if(written, [&](const Row& row) {
            const auto parts = partsOf(row.entry);
            if (parts.size() < prefix.size()) return false;
            for (std::size_t i = 0; i < prefix.size(); ++i) {
              const auto* text = parts[i]->as<TAGString>();
              if (!text || text->string() != prefix[i]->as<TAGString>()->string()) return false;
            }
            return true;
          });
        }
      }
      // No value goes before its lifetime: the rows kept stay well within the store.
      EXPECT_FALSE(log.contains("Dropped the data layer's lasting values"));
      // Each key's rows: at most a few for each place its unexpired values were saved at (a value
      // and the longer lists or longer-lasting values of the same place that it does not cover).
      {
        const auto now = wholeMillisOf(nowMillis());
        std::map<std::string, std::set<std::string>> places;
        for (const Row& row : written) {
          if (row.expires <= now) continue;
          std::string place;
          for (const auto& part : partsOf(row.entry)) place += shape(part) + "/";
          places[row.entry.key.substr(0, row.entry.key.find('.'))].insert(place);
        }
        for (const auto& [head, rows] : rowsByHead(dbPath(), now)) {
          EXPECT_LE(rows, 4 * lifetimes.size() * places[head].size()) << head;
        }
      }
      clock.advance(std::vector<double>{0, 0.5, 1, 2, 4}[pick(5)]);
    }
  }
  EXPECT_GT(held, 0u);
}

// A hundred launches of a profile saved as a 40-field map, then as a text once its user signs
// out, and so on, beside 21 settings kept for 30 days: the profile keeps the rows of its current
// value, the settings are all replayed at every launch, and nothing is evicted.
TEST_F(TAGDataLayerPersistentStoreImplTest, AProfileTogglingBesideKeptSettingsKeepsItsRows) {
  MemoryHome memory;
  auto lasting = [](TAGMapPtr values, const char* lifetime) {
    std::vector<TAGMap::Entry> entries = values->entries();
    entries.emplace_back(str("tm"), TAGMap::make({{str("lifetime"), str(lifetime)}}));
    return TAGMap::make(std::move(entries));
  };
  auto profile = [](int launch) {
    std::vector<TAGMap::Entry> fields;
    for (int i = 0; i < 40; ++i) fields.emplace_back(str("f" + std::to_string(i)), num(launch));
    return TAGMap::make(std::move(fields));
  };
  tagtest::LogRecorder log;
  std::vector<TAGMap::Entry> settings;
  for (int i = 0; i < 21; ++i) settings.emplace_back(str("setting" + std::to_string(i)), num(i));
  auto expected = TAGDataLayer::dataLayer();
  for (int launch = 0; launch < 100; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
    dataLayer->waitForSavedEntries();
    EXPECT_EQ(shape(dataLayer->get("profile")), shape(expected->get("profile")));
    if (launch > 0) {
      for (const auto& [key, value] : settings) {
        EXPECT_EQ(described(dataLayer->get(key->description())), value->description());
      }
    }
    if (launch == 0) {
      dataLayer->push(lasting(TAGMap::make(settings), "30d"));
      expected->push(TAGMap::make(settings));
    }
    // Signed in: the profile's fields; signed out: a text where they were.
    const TAGMapPtr update =
        TAGMap::make({{str("profile"), launch % 2 ? TAGObjectPtr(str("signed out"))
                                                  : TAGObjectPtr(profile(launch))}});
    dataLayer->push(lasting(update, "1d"));
    expected->push(update);
    dataLayer->finishPendingSaves();
    EXPECT_LE(rows(), 21 + 40);
    clock.advance(3600);
  }
  EXPECT_FALSE(log.contains("Dropped"));
  EXPECT_FALSE(log.contains("DataLayer store full"));
}

}  // namespace
