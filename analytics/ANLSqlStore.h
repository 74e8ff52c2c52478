#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/store/LockWait.h"

struct sqlite3;
struct sqlite3_stmt;

// One SQLite file of the analytics tracker in the Library folder. The file is opened lazily and
// checked with "PRAGMA quick_check" on every open; a file that cannot be opened or fails the check
// is removed and created anew (its contents are lost). Every successful open posts
// kDidOpenDatabaseNotification (with the store as object) synchronously on the opening thread.
// Prepared statements are kept in a cache keyed by their SQL text until the database closes.
// While open, the connection keeps the file to itself: another connection waits for it until it
// closes (kLockWaitMilliseconds, then fails).
//
// Not thread-safe: use one store from one thread at a time (the analytics thread).
class ANLSqlStore {
 public:
  static constexpr const char* kDidOpenDatabaseNotification =
      "ANLSqlStoreDidOpenDatabaseNotification";
  static constexpr const char* kSharedDatabaseName = "analytics-aux-v4.sql";
  // The analytics files are written by every run that queues a hit: when the app terminates, a
  // write-ahead log up to this long is left for the next start to read (closing then syncs
  // nothing and removes no file); a longer one is folded into its file.
  static constexpr std::size_t kLogLeftAtClose = 256 * 1024;
  // How long opening waits for the file while another connection (another process in the same
  // home) holds it.
  static constexpr int kLockWaitMilliseconds = 5000;

  // The store on "analytics-aux-v4.sql" of the current app home (a new home gets a new store).
  static std::shared_ptr<ANLSqlStore> sharedInstance();
  // The Library folder of the app home.
  static std::string databaseDirectoryPath();
  // Null (with an error logged) for an empty name or when there is no Library folder.
  static std::shared_ptr<ANLSqlStore> initWithDatabaseName(const std::string& databaseName);

  ~ANLSqlStore();
  ANLSqlStore(const ANLSqlStore&) = delete;
  ANLSqlStore& operator=(const ANLSqlStore&) = delete;

  // Opens the database when needed: reopens when the file vanished, and removes and recreates
  // a file that fails to open or to pass the check. A file whose lock another connection holds
  // past the wait is in use, not damaged: it is left as it is and the answer is false.
  bool ensureOpenDatabase();
  bool openAndValidateDatabase();
  // SQLite's message when closing failed, else nullopt.
  std::optional<std::string> closeDatabase();
  // Closes as the app terminates: a short write-ahead log stays (kLogLeftAtClose).
  void closeLeavingShortLog();
  bool closeAndDeleteDatabase();

  // A cached statement for the text (prepared and cached on first use); null when the database
  // cannot be opened or the text not prepared. Reset it after use, never finalize it.
  sqlite3_stmt* statementForQuery(std::string_view sql);
  void setStatement(sqlite3_stmt* statement, const std::string& sql);
  void removeStatementForQuery(std::string_view sql);
  void finalizeAndClearStatements();

  // A fresh statement the caller finalizes; null without a connection or on failure.
  sqlite3_stmt* prepareSql(const std::string& sql);
  // SQLite's result code of one step (101 when the statement ran to its end); 0 for empty SQL,
  // 1 when the database cannot be opened or the text not prepared.
  int executeSql(const std::string& sql);

  // A write transaction (BEGIN IMMEDIATE) held until commitTransaction(): the statements between
  // them take one lock and one commit. While it is open the file was checked at its start, so
  // ensureOpenDatabase does not look for it again. False when the database cannot be opened or
  // the transaction not begun (the statements then run on their own).
  bool beginTransaction();
  // Commits what beginTransaction() began; false (with the error logged) when committing failed.
  bool commitTransaction();

  bool tableExists(const std::string& tableName);
  // Table names are written into SQL text, so these two accept only the tables of the fixed
  // list (isKnownTableName) and refuse others with an error.
  bool dropTableWithName(const std::string& tableName);
  std::uint32_t rowCountForTableWithName(const std::string& tableName);
  static bool isKnownTableName(const std::string& tableName);

  // SQLite's message for the connection, nullopt while closed.
  std::optional<std::string> errorMessage() const;

  sqlite3* database() const { return database_; }
  void setDatabase(sqlite3* database) { database_ = database; }
  const std::map<std::string, sqlite3_stmt*, std::less<>>& statementCache() const {
    return statementCache_;
  }
  const std::string& databaseName() const { return databaseName_; }
  const std::string& databasePath() const { return databasePath_; }
  // For connections opened from now on.
  void setLockWait(int milliseconds) { lockWait_.setMilliseconds(milliseconds); }

 private:
  ANLSqlStore(std::string databaseName, std::string databasePath);
  bool fileExists() const;
  // Runs a cached statement that returns no rows; SQLite's result code.
  int stepCached(std::string_view sql);

  std::string databaseName_;
  sqlite3* database_ = nullptr;
  // Looked up by any view of the text, without a copy of it.
  std::map<std::string, sqlite3_stmt*, std::less<>> statementCache_;
  std::string databasePath_;
  bool inTransaction_ = false;
  // The open notification is being posted for the file just opened and checked.
  bool announcingOpen_ = false;
  platform::store::LockWait lockWait_{kLockWaitMilliseconds};
  // The last open could not check the file because another connection held its lock.
  bool lockedByAnother_ = false;
};
