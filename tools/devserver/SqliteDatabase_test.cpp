#include "tools/devserver/SqliteDatabase.h"

#include <gtest/gtest.h>

#include "testing/TempHome.h"

namespace devserver {
namespace {

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteDatabase::open(home_.path() + "/test.sqlite");
    ASSERT_TRUE(opened) << opened.error().toString();
    db_ = std::move(*opened);
    ASSERT_FALSE(db_->executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"));
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto error = db_->each("SELECT name FROM t ORDER BY id", {},
                           [&](const auto& row) { out.emplace_back(row.text(0)); });
    EXPECT_FALSE(error) << error->toString();
    return out;
  }

  zvtest::TempHome home_;
  std::unique_ptr<SqliteDatabase> db_;
};

// Reads run on connections of their own, except inside a transaction, where they must see the
// transaction's own changes; a rolled-back change is seen by nobody.
TEST_F(SqliteDatabaseTest, ReadsSeeCommittedChangesAndTheirOwnTransaction) {
  ASSERT_TRUE(db_->insert("INSERT INTO t (name) VALUES (?)", {std::string("a")}));
  EXPECT_EQ(names(), std::vector<std::string>{"a"});

  std::vector<std::string> seenInside;
  auto error = db_->transaction([&]() -> platform::OptionalError {
    if (auto inserted = db_->insert("INSERT INTO t (name) VALUES (?)", {std::string("b")});
        !inserted)
      return inserted.error();
    seenInside = names();
    return platform::Error::withDescription("Test", 1, "undo");
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(seenInside, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(), std::vector<std::string>{"a"});

  ASSERT_FALSE(db_->transaction([&]() -> platform::OptionalError {
    return db_->execute("UPDATE t SET name = ?", {std::string("c")}).optionalError();
  }));
  EXPECT_EQ(names(), std::vector<std::string>{"c"});
}

// Anything cached from a read stays valid while the generation stays the same: every change
// moves it, a change inside a transaction only once the transaction ends, and a read never.
TEST_F(SqliteDatabaseTest, GenerationMovesWithEveryChangeAndOnlyThen) {
  auto before = db_->generation();
  names();
  EXPECT_EQ(db_->generation(), before);

  ASSERT_TRUE(db_->execute("INSERT INTO t (name) VALUES ('x')"));
  EXPECT_GT(db_->generation(), before);

  before = db_->generation();
  std::uint64_t insideTransaction = 0;
  ASSERT_FALSE(db_->transaction([&]() -> platform::OptionalError {
    auto inserted = db_->insert("INSERT INTO t (name) VALUES ('y')");
    insideTransaction = db_->generation();
    return inserted.optionalError();
  }));
  EXPECT_EQ(insideTransaction, before);
  EXPECT_GT(db_->generation(), before);
}

TEST_F(SqliteDatabaseTest, BadStatementsAreErrors) {
  EXPECT_FALSE(db_->query("SELECT nothing FROM nowhere"));
  EXPECT_FALSE(db_->execute("INSERT INTO nowhere VALUES (1)"));
  // Reads are read-only: a change sent as a read is refused, not made.
  EXPECT_FALSE(db_->query("INSERT INTO t (name) VALUES ('z')"));
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace devserver
