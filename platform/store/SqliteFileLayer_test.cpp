#include "platform/store/SqliteFileLayer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/TempHome.h"

namespace platform::store {
namespace {

// Runs SQL that returns at most one value; the value as text ("" when none).
std::string single(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return std::string("error: ") + sqlite3_errmsg(db);
  std::string value;
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  return value;
}

bool run(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A log written through the layer is read by a connection of the system's own layer: each commit
// as it is made, and the whole log again when it is opened anew, with pages of each size and a
// transaction so large that its pages go to the log before the commit and are written there again.
TEST(SqliteFileLayerTest, AnotherConnectionReadsEveryCommitOfTheLog) {
  ASSERT_NE(sqliteFileLayerName(), nullptr);
  for (int pageSize : {512, 4096, 65536}) {
    SCOPED_TRACE(pageSize);
    zvtest::TempHome home;
    const std::string path = home.path() + "/layer-" + std::to_string(pageSize) + ".sqlite";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              sqliteFileLayerName()),
              SQLITE_OK);
    ASSERT_TRUE(run(writer, "PRAGMA page_size=" + std::to_string(pageSize)));
    ASSERT_EQ(single(writer, "PRAGMA journal_mode=WAL"), "wal");
    // As the stores write: no sync at a commit.
    ASSERT_TRUE(run(writer,
                    "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;"
                    "CREATE TABLE t (k INTEGER, v BLOB)"));
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);

    for (int i = 1; i <= 20; ++i) {
      // Values from a few bytes to several pages.
      ASSERT_TRUE(run(writer, "INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(" +
                                  std::to_string(i * i * 97) + "))"));
      ASSERT_EQ(single(reader, "SELECT count(*) FROM t"), std::to_string(i));
      ASSERT_EQ(single(reader, "SELECT length(v) FROM t WHERE k = " + std::to_string(i)),
                std::to_string(i * i * 97));
    }
    ASSERT_TRUE(run(writer,
                    "PRAGMA cache_size=2; BEGIN;"
                    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300)"
                    " INSERT INTO t SELECT 100 + x, randomblob(700) FROM n;"
                    "UPDATE t SET v = zeroblob(length(v)) WHERE k % 2 = 0;"
                    "COMMIT"));
    EXPECT_EQ(single(reader, "SELECT count(*) FROM t"), "320");
    sqlite3_close(reader);
    // Nothing of a commit waits in the writer once it is made: the files as they stand now, as a
    // crash would leave them, hold every commit (the last one's log checksums rewritten).
    const std::string copy = home.path() + "/copy.sqlite";
    std::filesystem::copy_file(path, copy);
    std::filesystem::copy_file(path + "-wal", copy + "-wal");
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(single(reader, "SELECT count(*) FROM t"), "320");
    EXPECT_EQ(single(reader, "PRAGMA integrity_check"), "ok");
    sqlite3_close(reader);
    // The log stays at close: the next connection rebuilds its index from the log's frames alone,
    // checking each frame's header.
    sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(writer);
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(single(reader, "SELECT count(*) FROM t"), "320");
    EXPECT_EQ(single(reader, "SELECT count(*) FROM t WHERE k % 2 = 0 AND v != zeroblob(length(v))"),
              "0");
    EXPECT_EQ(single(reader, "SELECT sum(length(v)) FROM t"), "488390");
    EXPECT_EQ(single(reader, "PRAGMA integrity_check"), "ok");
    sqlite3_close(reader);
  }
}

// A link in the place of a database (to a database outside the home, say) or a FIFO is not
// opened; a link in the place of a database's log is never written through (SQLite either fails
// or puts a log of its own in its place). The file the link points to is left as it was.
TEST(SqliteFileLayerTest, OnlyRegularFilesAreOpened) {
  zvtest::TempHome home;
  auto open = [](const std::string& path, const char* layer) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, layer);
    return std::pair{rc, db};
  };
  const std::string outside = home.path() + "/outside.sqlite";
  auto [made, made_db] = open(outside, nullptr);
  ASSERT_EQ(made, SQLITE_OK);
  ASSERT_TRUE(run(made_db, "CREATE TABLE t (k INTEGER); INSERT INTO t VALUES (1)"));
  sqlite3_close(made_db);
  const auto before = std::filesystem::file_size(outside);
  enum class Placed { LinkAsDatabase, FifoAsDatabase, LinkAsLog };
  for (Placed placed : {Placed::LinkAsDatabase, Placed::FifoAsDatabase, Placed::LinkAsLog}) {
    SCOPED_TRACE(static_cast<int>(placed));
    const std::string path = home.path() + "/store-" + std::to_string(static_cast<int>(placed));
    if (placed == Placed::LinkAsLog) {
      // A database in write-ahead mode whose log is gone, as a clean close leaves it.
      auto [rc, db] = open(path, sqliteFileLayerName());
      ASSERT_EQ(rc, SQLITE_OK);
      ASSERT_EQ(single(db, "PRAGMA journal_mode=WAL"), "wal");
      ASSERT_TRUE(run(db, "CREATE TABLE u (k INTEGER)"));
      sqlite3_close(db);
      std::filesystem::create_symlink(outside, path + "-wal");
    } else if (placed == Placed::FifoAsDatabase) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(outside, path);
    }
    auto [rc, db] = open(path, sqliteFileLayerName());
    const bool wrote = rc == SQLITE_OK && run(db,
                                              "CREATE TABLE IF NOT EXISTS u (k INTEGER);"
                                              "INSERT INTO u VALUES (2)");
    sqlite3_close(db);
    if (placed == Placed::LinkAsLog) {
      EXPECT_TRUE(!wrote || !std::filesystem::is_symlink(path + "-wal"));
    } else {
      EXPECT_NE(rc, SQLITE_OK);
      EXPECT_FALSE(wrote);
    }
    EXPECT_EQ(std::filesystem::file_size(outside), before);
  }
}

TEST(SqliteFileLayerTest, FilesArePrivateWhateverTheUmask) {
  zvtest::TempHome home;
  const std::string made = home.path() + "/made.sqlite";
  const std::string wide = home.path() + "/wide.sqlite";
  const mode_t previous = ::umask(0);
  sqlite3* db = nullptr;
  // One made wide by an earlier build is narrowed at its next open.
  ASSERT_EQ(sqlite3_open_v2(wide.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(run(db, "CREATE TABLE t (k INTEGER)"));
  sqlite3_close(db);
  for (const std::string& path : {made, wide}) {
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              sqliteFileLayerName()),
              SQLITE_OK);
    ASSERT_EQ(single(db, "PRAGMA journal_mode=WAL"), "wal");
    ASSERT_TRUE(run(db, "CREATE TABLE IF NOT EXISTS u (k INTEGER); INSERT INTO u VALUES (1)"));
    for (const std::string& file : {path, path + "-wal"}) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    sqlite3_close(db);
  }
  ::umask(previous);
}

}  // namespace
}  // namespace platform::store
