/*
 * Exercises SqliteStatement and SqliteStatementCache against a real in-memory SQLite database that
 * the fixture opens for each test and closes afterwards. Values go in through bind and run, then
 * come back through reset, bind, step and the column readers, so a statement that stands on a row
 * is reset before it is bound again. run() gives back an optional error, so a false result means
 * success, while step() gives a result whose value says whether there is a row. The cache test
 * compares raw handles to tell a reused statement from a newly prepared one.
 */
#include "platform/store/SqliteStatement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace platform::store {
namespace {

class SqliteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // v has no declared type, so SQLite applies no conversion and each value keeps the type it was
    // bound with. UNIQUE on k provides the constraint failure tested below.
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (k TEXT UNIQUE, v)", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  SqliteStatement prepare(const std::string& sql) {
    auto statement = SqliteStatement::prepare(db_, sql);
    // The ASSERT macros return void, so a helper that returns a value has to use EXPECT.
    EXPECT_TRUE(statement.ok()) << (statement.ok() ? "" : statement.error().toString());
    return std::move(statement.value());
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SqliteStatementTest, ValuesComeBackWithTheirType) {
  // The explicit length keeps the embedded NUL; without it the string would end after "a".
  const std::string withNul("a\0b", 3);
  const unsigned char bytes[] = {0, 1, 255};
  struct Case {
    const char* name;
    void (*bind)(SqliteStatement&, int);
    SqliteType type;
  } cases[] = {
      {"null", [](SqliteStatement& s, int i) { s.bindNull(i); }, SqliteType::Null},
      {"integer", [](SqliteStatement& s, int i) { s.bind(i, INT64_MIN); }, SqliteType::Integer},
      {"real", [](SqliteStatement& s, int i) { s.bind(i, 2.5); }, SqliteType::Real},
      {"text", [](SqliteStatement& s, int i) { s.bind(i, std::string_view("a\0b", 3)); },
       SqliteType::Text},
      {"blob", [](SqliteStatement& s, int i) { s.bindBlob(i, "\0\1\377", 3); }, SqliteType::Blob},
      {"empty blob", [](SqliteStatement& s, int i) { s.bindBlob(i, nullptr, 0); },
       SqliteType::Blob},
  };
  // SQLite numbers parameters from left to right: "?" is 1 and ":v" is 2, so the named one can
  // also be bound by index.
  auto insert = prepare("INSERT INTO t (k, v) VALUES (?, :v)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    insert.bind(1, std::string_view(c.name));
    c.bind(insert, 2);  // ":v"
    ASSERT_FALSE(insert.run());
  }
  auto select = prepare("SELECT v FROM t WHERE k = :k");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    select.reset();
    auto row = select.bind(":k", std::string_view(c.name)).step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ(select.type(0), c.type);
  }
  // Leaves the statement on the row found, so the column readers that follow apply to that key
  // until the next read.
  auto read = [&](const char* key) {
    select.reset();
    auto row = select.bind(":k", std::string_view(key)).step();
    EXPECT_TRUE(row.ok() && *row);
  };
  read("integer");
  EXPECT_EQ(select.integer(0), INT64_MIN);
  read("real");
  EXPECT_EQ(select.real(0), 2.5);
  read("text");
  EXPECT_EQ(select.text(0), withNul);
  read("blob");
  auto blob = select.blob(0);
  EXPECT_EQ(std::string(blob.begin(), blob.end()), std::string(bytes, bytes + 3));
  read("empty blob");
  EXPECT_TRUE(select.blob(0).empty());
  // SQLite itself binds NULL when given a null blob pointer, so this checks that an empty blob
  // stays distinct from NULL.
  EXPECT_FALSE(select.isNull(0));
}

TEST_F(SqliteStatementTest, FailuresCarrySQLiteCodeAndMessage) {
  auto bad = SqliteStatement::prepare(db_, "SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().domain, kSqliteErrorDomain);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
  EXPECT_NE(bad.error().localizedDescription().find("syntax error"), std::string::npos);
  // SQLite accepts text holding only a comment but yields no statement; prepare has to report that
  // as a failure.
  EXPECT_FALSE(SqliteStatement::prepare(db_, "  -- nothing").ok());

  auto insert = prepare("INSERT INTO t (k) VALUES (:k)");
  ASSERT_FALSE(insert.bind(":k", std::string_view("one")).run());
  auto duplicate = insert.bind(":k", std::string_view("one")).run();
  ASSERT_TRUE(duplicate);
  // This is the extended code; its low byte is the plain SQLITE_CONSTRAINT.
  EXPECT_EQ(duplicate->code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_NE(duplicate->localizedDescription().find("UNIQUE"), std::string::npos);

  // Binding mistakes are reported by the step, which then runs nothing; reset() forgets them.
  struct Case {
    const char* name;
    void (*bind)(SqliteStatement&);
  } mistakes[] = {
      {"unknown name", [](SqliteStatement& s) { s.bind(":nope", std::string_view("two")); }},
      {"index out of range", [](SqliteStatement& s) { s.bind(2, 1); }},
  };
  for (const auto& m : mistakes) {
    SCOPED_TRACE(m.name);
    insert.reset();
    // The key is bound correctly first, so only the mistake that follows can make the run fail.
    insert.bind(":k", std::string_view("two"));
    m.bind(insert);
    auto error = insert.run();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, SQLITE_RANGE);
  }
  insert.reset();
  // Succeeds only if neither failed run stored "two", since UNIQUE would refuse a second one.
  EXPECT_FALSE(insert.bind(":k", std::string_view("two")).run());
  auto count = prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step().value());
  EXPECT_EQ(count.integer(0), 2);
}

TEST_F(SqliteStatementTest, CacheReusesBoundedStatementsAndResetsThemAfterUse) {
  SqliteStatementCache cache(db_, 2);
  sqlite3_stmt* first = nullptr;
  {
    auto lease = cache.statement("SELECT 1 UNION ALL SELECT 2");
    ASSERT_TRUE(lease.ok());
    first = (*lease)->handle();
    ASSERT_TRUE((*lease)->step().value());
    // The same text while the first is still stepping gets a statement of its own.
    auto nested = cache.statement("SELECT 1 UNION ALL SELECT 2");
    ASSERT_TRUE(nested.ok());
    EXPECT_NE((*nested)->handle(), first);
    ASSERT_TRUE((*nested)->step().value());
    EXPECT_EQ((*nested)->integer(0), 1);
    ASSERT_TRUE((*lease)->step().value());
    EXPECT_EQ((*lease)->integer(0), 2);
  }
  // Ending the lease reset the statement half way through its rows.
  EXPECT_FALSE(sqlite3_stmt_busy(first));
  {
    auto again = cache.statement("SELECT 1 UNION ALL SELECT 2");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->handle(), first);
    ASSERT_TRUE((*again)->step().value());
    EXPECT_EQ((*again)->integer(0), 1);
  }
  // The nested statement had the same text and does not count as a second entry.
  EXPECT_EQ(cache.size(), 1u);
  ASSERT_TRUE(cache.statement("SELECT 3").ok());
  // The least recently used text goes first once the cache is full.
  ASSERT_TRUE(cache.statement("SELECT 1 UNION ALL SELECT 2").ok());
  // The cache holds two texts, and the first was just used again, so "SELECT 3" is the one that
  // makes room.
  ASSERT_TRUE(cache.statement("SELECT 4").ok());
  EXPECT_EQ(cache.size(), 2u);
  auto kept = cache.statement("SELECT 1 UNION ALL SELECT 2");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)->handle(), first);
  EXPECT_FALSE(cache.statement("SELEC").ok());
}

}  // namespace
}  // namespace platform::store
