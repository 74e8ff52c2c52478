#include "analytics/ANLSqlStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/app/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace {

class ANLSqlStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = ANLSqlStore::initWithDatabaseName("analytics-aux-v4.sql");
    ASSERT_TRUE(store_);
    platform::NotificationCenter::defaultCenter().addObserver(
        this, ANLSqlStore::kDidOpenDatabaseNotification, nullptr,
        [this](const platform::Notification&) { ++opens_; });
  }
  void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(this); }

  zvtest::TempHome home_;
  zvtest::LogCapture log_;
  std::shared_ptr<ANLSqlStore> store_;
  int opens_ = 0;
};

TEST_F(ANLSqlStoreTest, FirstUseCreatesTheFileInLibraryAndAnnouncesTheOpenOnce) {
  EXPECT_FALSE(zvtest::fileExists(store_->databasePath()));
  EXPECT_EQ(store_->databasePath(), home_.path() + "/Library/analytics-aux-v4.sql");
  EXPECT_TRUE(store_->ensureOpenDatabase());
  EXPECT_TRUE(store_->ensureOpenDatabase());
  EXPECT_TRUE(zvtest::fileExists(store_->databasePath()));
  EXPECT_EQ(opens_, 1);
}

TEST_F(ANLSqlStoreTest, DamagedFilesAreReplacedByAnEmptyDatabase) {
  struct Case {
    const char* name;
    std::string contents;
  };
  std::string random(4096, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919) % 251);
  for (const Case& c :
       {Case{"not a database", "this is not a database file at all"}, Case{"random bytes", random},
        Case{"database header then noise", "SQLite format 3" + std::string(1, '\0') + random}}) {
    SCOPED_TRACE(c.name);
    store_->closeDatabase();
    opens_ = 0;
    zvtest::writeFile(store_->databasePath(), c.contents);
    EXPECT_TRUE(store_->ensureOpenDatabase());
    EXPECT_EQ(opens_, 1);
    EXPECT_TRUE(log_.contains("failed its integrity check; it is created anew"));
    log_.clear();
    EXPECT_EQ(store_->executeSql("CREATE TABLE properties (a TEXT)"), SQLITE_DONE);
    EXPECT_EQ(store_->rowCountForTableWithName("properties"), 0u);
  }
}

// Another process in the same home may hold the file's lock while the store opens it: the file is
// in use, not damaged, so it stays with its rows and opens once the lock is released.
TEST_F(ANLSqlStoreTest, AFileLockedByAnotherConnectionIsLeftAsItIs) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store_->databasePath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TABLE properties (a TEXT); INSERT INTO properties VALUES ('x');"
                         "BEGIN EXCLUSIVE;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  store_->setLockWait(0);
  EXPECT_FALSE(store_->ensureOpenDatabase());
  EXPECT_TRUE(log_.contains("is in use by another connection; it is left as it is"));
  EXPECT_FALSE(log_.contains("it is created anew"));
  EXPECT_EQ(opens_, 0);

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(store_->ensureOpenDatabase());
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 1u);
}

TEST_F(ANLSqlStoreTest, AFileDeletedBehindTheStoresBackIsRecreated) {
  ASSERT_TRUE(store_->ensureOpenDatabase());
  ASSERT_EQ(store_->executeSql("CREATE TABLE properties (a TEXT)"), SQLITE_DONE);
  ::unlink(store_->databasePath().c_str());
  EXPECT_FALSE(store_->tableExists("properties"));
  EXPECT_TRUE(zvtest::fileExists(store_->databasePath()));
  EXPECT_EQ(opens_, 2);
}

// A transaction holds its statements' writes until it commits (closing before that drops them
// all); once committed, the file is looked for again, so one deleted later is still noticed.
TEST_F(ANLSqlStoreTest, ATransactionCommitsItsWritesTogether) {
  ASSERT_EQ(store_->executeSql("CREATE TABLE properties (a TEXT)"), SQLITE_DONE);
  ASSERT_TRUE(store_->beginTransaction());
  EXPECT_FALSE(store_->beginTransaction());
  EXPECT_EQ(store_->executeSql("INSERT INTO properties VALUES ('x')"), SQLITE_DONE);
  EXPECT_EQ(store_->executeSql("INSERT INTO properties VALUES ('y')"), SQLITE_DONE);
  EXPECT_TRUE(store_->commitTransaction());
  EXPECT_FALSE(store_->commitTransaction());
  ASSERT_TRUE(store_->beginTransaction());
  EXPECT_EQ(store_->executeSql("INSERT INTO properties VALUES ('z')"), SQLITE_DONE);
  store_->closeDatabase();
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 2u);

  ::unlink(store_->databasePath().c_str());
  EXPECT_FALSE(store_->tableExists("properties"));
  EXPECT_EQ(opens_, 3);
}

// The store's connection keeps the file while it is open: another connection waits for it (and
// gives up after its own wait), and gets it once the store has closed it.
TEST_F(ANLSqlStoreTest, AnotherConnectionGetsTheFileOnceTheStoreClosedIt) {
  ASSERT_EQ(store_->executeSql("CREATE TABLE properties (a TEXT)"), SQLITE_DONE);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store_->databasePath().c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "SELECT count(*) FROM properties", nullptr, nullptr, nullptr),
            SQLITE_BUSY);
  store_->closeDatabase();
  EXPECT_EQ(sqlite3_exec(other, "INSERT INTO properties VALUES ('x')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 1u);
}

TEST_F(ANLSqlStoreTest, AReadOnlyFileIsUnlockedAndOpened) {
  ASSERT_TRUE(store_->ensureOpenDatabase());
  ASSERT_EQ(store_->executeSql("CREATE TABLE properties (a TEXT)"), SQLITE_DONE);
  store_->closeDatabase();
  ::chmod(store_->databasePath().c_str(), 0444);
  EXPECT_TRUE(store_->ensureOpenDatabase());
  EXPECT_EQ(store_->executeSql("INSERT INTO properties VALUES ('x')"), SQLITE_DONE);
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 1u);
}

TEST_F(ANLSqlStoreTest, StatementsAreCachedUntilTheDatabaseCloses) {
  sqlite3_stmt* first = store_->statementForQuery("SELECT 1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(store_->statementForQuery("SELECT 1"), first);
  EXPECT_EQ(store_->statementCache().size(), 1u);
  EXPECT_FALSE(store_->closeDatabase());
  EXPECT_TRUE(store_->statementCache().empty());
  EXPECT_NE(store_->statementForQuery("SELECT 1"), nullptr);
  store_->removeStatementForQuery("SELECT 1");
  EXPECT_TRUE(store_->statementCache().empty());
}

TEST_F(ANLSqlStoreTest, SmallOperationsAnswerAsDocumented) {
  EXPECT_EQ(store_->executeSql(""), SQLITE_OK);
  EXPECT_TRUE(log_.contains("Received empty sql string"));
  EXPECT_EQ(store_->executeSql("NOT SQL"), SQLITE_ERROR);
  EXPECT_TRUE(log_.contains("Failed to construct sql statement: "));
  EXPECT_EQ(store_->executeSql("CREATE TABLE t (a)"), SQLITE_DONE);

  log_.clear();
  EXPECT_FALSE(store_->tableExists(""));
  EXPECT_TRUE(log_.texts().empty());
  EXPECT_TRUE(store_->dropTableWithName("properties"));
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 0u);
  EXPECT_TRUE(log_.contains("Table does not exist: properties"));

  // Table names outside the fixed list never reach SQL text.
  EXPECT_FALSE(store_->dropTableWithName("t; DROP TABLE x"));
  EXPECT_EQ(store_->rowCountForTableWithName("t"), 0u);
  EXPECT_TRUE(store_->tableExists("t"));
  EXPECT_TRUE(log_.contains("Received unknown table name"));
}

// The count statement is kept after the first count; a table dropped or made again since is
// still seen as it stands.
TEST_F(ANLSqlStoreTest, CountingFollowsATableChangedSinceTheLastCount) {
  ASSERT_EQ(store_->executeSql("CREATE TABLE properties (a)"), SQLITE_DONE);
  ASSERT_EQ(store_->executeSql("INSERT INTO properties VALUES (1), (2)"), SQLITE_DONE);
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 2u);

  ASSERT_EQ(store_->executeSql("DROP TABLE properties"), SQLITE_DONE);
  log_.clear();
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 0u);
  EXPECT_TRUE(log_.contains("Table does not exist: properties"));

  ASSERT_EQ(store_->executeSql("CREATE TABLE properties (a)"), SQLITE_DONE);
  ASSERT_EQ(store_->executeSql("INSERT INTO properties VALUES (3)"), SQLITE_DONE);
  EXPECT_EQ(store_->rowCountForTableWithName("properties"), 1u);
}

// The process ends without destructors after terminate, so the shared store closes then and the
// next statement opens it again. A short write-ahead log stays for that open to read (closing
// syncs nothing); a long one is folded into the file.
TEST_F(ANLSqlStoreTest, TheSharedStoreClosesOnTerminateAndOpensAgainWhenUsed) {
  auto shared = ANLSqlStore::sharedInstance();
  ASSERT_EQ(shared->executeSql("CREATE TABLE properties (a TEXT)"), SQLITE_DONE);
  ASSERT_EQ(shared->executeSql("INSERT INTO properties VALUES ('kept')"), SQLITE_DONE);
  const std::string wal = shared->databasePath() + "-wal";
  auto logSize = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(wal, error);
    return error ? 0 : size;
  };
  auto terminate = [&] {
    platform::NotificationCenter::defaultCenter().post(
        platform::kApplicationWillTerminateNotification);
    EXPECT_EQ(shared->database(), nullptr);
  };

  terminate();
  EXPECT_GT(logSize(), 0u);
  EXPECT_EQ(shared->rowCountForTableWithName("properties"), 1u);

  ASSERT_EQ(shared->executeSql("INSERT INTO properties VALUES (hex(randomblob(200000)))"),
            SQLITE_DONE);
  ASSERT_GT(logSize(), ANLSqlStore::kLogLeftAtClose);
  terminate();
  EXPECT_EQ(logSize(), 0u);
  EXPECT_EQ(shared->rowCountForTableWithName("properties"), 2u);
}

TEST_F(ANLSqlStoreTest, EmptyNameMakesNoStore) {
  EXPECT_EQ(ANLSqlStore::initWithDatabaseName(""), nullptr);
  EXPECT_TRUE(log_.contains("Received empty database name"));
}

TEST_F(ANLSqlStoreTest, ExecuteAnswersErrorWhenTheFileCannotBeOpened) {
  // A folder in the file's place can be neither opened nor removed.
  ::mkdir(store_->databasePath().c_str(), 0755);
  zvtest::writeFile(store_->databasePath() + "/keep", "x");
  EXPECT_EQ(store_->executeSql("SELECT 1"), SQLITE_ERROR);
  EXPECT_EQ(store_->statementForQuery("SELECT 1"), nullptr);
  EXPECT_TRUE(log_.contains("Failed to open database"));
}

}  // namespace
