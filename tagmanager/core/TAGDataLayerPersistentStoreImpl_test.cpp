#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/home/Sandbox.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGTestSupport.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"

namespace {

using tagtest::num;
using tagtest::object;
using tagtest::str;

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

TEST_F(TAGDataLayerPersistentStoreImplTest, RowsExpireAndRepeatedKeysComeBackInSavingOrder) {
  save({{"a", num(1)}}, 60'000);
  save({{"a", num(2)}}, 120'000);
  auto loaded = load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], (TAGKeyValue{"a", num(1)}));
  EXPECT_EQ(loaded[1], (TAGKeyValue{"a", num(2)}));

  clock.advance(59.999);
  EXPECT_EQ(load().size(), 2u);
  clock.advance(0.001);
  EXPECT_EQ(load(), (std::vector<TAGKeyValue>{{"a", num(2)}}));
  clock.advance(60);
  EXPECT_TRUE(load().empty());
}

TEST_F(TAGDataLayerPersistentStoreImplTest, AFullStoreEvictsItsOldestRowsBeforeASave) {
  std::vector<TAGKeyValue> many;
  for (int i = 0; i < 1999; ++i) many.push_back({"k" + std::to_string(i), num(i)});
  save(many);
  tagtest::LogRecorder log;
  save({{"n1", num(1)}, {"n2", num(2)}, {"n3", num(3)}});
  EXPECT_TRUE(log.contains("I DataLayer store full, deleting 2 entries to make room."));
  auto loaded = keys();
  ASSERT_EQ(loaded.size(), 2000u);
  EXPECT_EQ(loaded.front(), "k2");
  EXPECT_EQ(loaded.back(), "n3");

  // One save larger than the limit stores all of its rows.
  auto small = makeStore(2);
  store = small;
  exec("DELETE FROM datalayer");
  log.clear();
  save({{"x", num(1)}, {"y", num(2)}, {"z", num(3)}});
  EXPECT_TRUE(log.contains("I DataLayer store full, deleting 0 entries to make room."));
  EXPECT_EQ(keys().size(), 3u);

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
  EXPECT_TRUE(TAGObject::isEqual(next->get("a.b.c"), num(2)));
  EXPECT_NE(next->get("flag")->as<TAGBoolean>(), nullptr);
  EXPECT_EQ(next->get("gone"), nullptr);
}

// A lasting value whose text is shared in memory (one text at three places) is kept at the size
// it is written, and paid at that size before anything of it is built; a store at its limit
// refuses, keeping what it holds; a launch reads back no more than its limit.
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
    sqlite3_prepare_v2(db, "SELECT total(length(key) + length(value)) FROM datalayer", -1, &stmt,
                       nullptr);
    sqlite3_step(stmt);
    const auto bytes = static_cast<std::size_t>(sqlite3_column_double(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes;
  };
  const std::size_t kept = store->keptBytes(*update("a"));
  EXPECT_GT(kept, 3 * 64 * 1024);
  // What merging the push into the model costs, kept nowhere.
  const std::size_t merged = [&] {
    TAGBudget budget({1 << 30, 600, 0});
    TAGBudget::Scope scope(budget);
    TAGDataLayer::dataLayer()->push(update("a"));
    return budget.spent();
  }();
  EXPECT_GT(merged, 0u);
  auto storeOf = [&](std::uint64_t maximumBytes) {
    return std::make_shared<TAGDataLayerPersistentStoreImpl>("tagmanager.db", 2000, queue,
                                                             maximumBytes);
  };
  auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(storeOf(kept + kept / 2));
  tagtest::LogRecorder log;
  struct Case {
    const char* key;
    std::size_t budget;
    const char* refusal;
  };
  const Case cases[] = {
      {"a", kept, nullptr},
      {"b", kept - 1, "over the budget of the work that pushed them"},
      {"c", kept, "The data layer's store is full"},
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
    if (!c.refusal) {
      EXPECT_EQ(budget.spent(), merged + kept);
    }
    EXPECT_EQ(log.contains(c.refusal ? c.refusal : "Not saved"), c.refusal != nullptr);
    EXPECT_EQ(storedBytes(), kept);
  }
  // What the store holds comes back within the limit a launch reads with, and not past it.
  store = storeOf(kept);
  EXPECT_EQ(keys(), (std::vector<std::string>{"a.x", "a.y"}));
  store = storeOf(kept - 1);
  log.clear();
  EXPECT_EQ(keys(), std::vector<std::string>{"a.x"});
  EXPECT_TRUE(log.contains("1 of its newest rows are not read"));
}

// What the store holds is read back and replayed under one budget, as input: a row whose
// reading or whose merge would pass it stops the replay there, with a line, and every row stays
// stored; the data layer is ready with what came before it.
TEST_F(TAGDataLayerPersistentStoreImplTest, ARowTheReplaysBudgetCannotPayStaysStoredUnread) {
  auto nulls = [](std::size_t count) {
    return TAGList::make(std::vector<TAGObjectPtr>(count, TAGNull::null()));
  };
  auto rows = [&] {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM datalayer", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
  };
  struct Case {
    const char* name;
    std::size_t nulls;
    const char* line;
  };
  // Under a budget of 1 MiB: 200,000 objects cost more to read, 10,000 read but cost more to merge.
  const Case cases[] = {
      {"reading", 200'000, "E The data layer's saved values are read back only in part: 2 rows"},
      {"merging", 10'000, "E The data layer's saved values are replayed only in part: 1 of them"},
  };
  platform::Limits limits;
  limits.containers.workBytes = 1 << 20;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) exec("DELETE FROM datalayer");
    save({{"first", num(1)}, {"big", nulls(c.nulls)}, {"last", num(2)}});
    ASSERT_EQ(rows(), 3);
    tagtest::LogRecorder log;
    auto dataLayer = TAGDataLayer::dataLayerWithPersistentStore(makeStore());
    dataLayer->push(tagtest::map(R"({"after": 3})"));
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("first"), num(1)));
    EXPECT_EQ(dataLayer->get("big"), nullptr);
    EXPECT_EQ(dataLayer->get("last"), nullptr);
    EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("after"), num(3)));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rows(), 3);
  }
}

}  // namespace
