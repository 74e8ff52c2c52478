#include "analytics/ANLSqlStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "analytics/ANL.h"
#include "analytics/ANLLog.h"
#include "platform/app/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "platform/store/SqliteFileLayer.h"
#include "platform/store/SqliteStore.h"

namespace {

// The tables the analytics stores keep; only these names are ever written into SQL text.
constexpr const char* kKnownTables[] = {"properties"};

// A file without its owner's write permission counts as marked immutable.
bool isImmutable(const struct stat& attributes) { return (attributes.st_mode & S_IWUSR) == 0; }

bool clearImmutable(const std::string& path, const struct stat& attributes) {
  return platform::HomeFolder::chmod(path.c_str(), (attributes.st_mode & 07777) | S_IWUSR) == 0;
}

// Another connection kept the file's lock past the wait: the file could not be checked.
bool heldByAnother(int resultCode) {
  return (resultCode & 0xff) == SQLITE_BUSY || (resultCode & 0xff) == SQLITE_LOCKED;
}

}  // namespace

std::shared_ptr<ANLSqlStore> ANLSqlStore::sharedInstance() {
  // Guards the shared store and its home.
  static std::mutex mutex;
  static std::shared_ptr<ANLSqlStore> shared;
  static std::string sharedHome;
  std::lock_guard lock(mutex);
  const std::string home = platform::Sandbox::home();
  if (!shared || sharedHome != home) {
    shared = initWithDatabaseName(kSharedDatabaseName);
    sharedHome = home;
    if (shared) {
      // The process ends without destructors: closing on terminate folds the write-ahead log
      // into the file. A later statement opens it again.
      std::weak_ptr<ANLSqlStore> weak = shared;
      platform::NotificationCenter::defaultCenter().addObserver(
          shared.get(), platform::kApplicationWillTerminateNotification, nullptr,
          [weak](const platform::Notification&) {
            ANL::thread().perform(
                [weak] {
                  if (auto self = weak.lock()) self->closeLeavingShortLog();
                },
                /*waitUntilDone=*/true);
          });
    }
  }
  return shared;
}

std::string ANLSqlStore::databaseDirectoryPath() { return platform::Sandbox::library(); }

std::shared_ptr<ANLSqlStore> ANLSqlStore::initWithDatabaseName(const std::string& databaseName) {
  if (databaseName.empty()) {
    ANLLogError("Received empty database name");
    return nullptr;
  }
  const std::string directory = databaseDirectoryPath();
  if (directory.empty() || !platform::Sandbox::isSafeFileName(databaseName)) {
    ANLLogError("Received empty database path");
    return nullptr;
  }
  return std::shared_ptr<ANLSqlStore>(
      new ANLSqlStore(databaseName, directory + "/" + databaseName));
}

ANLSqlStore::ANLSqlStore(std::string databaseName, std::string databasePath)
    : databaseName_(std::move(databaseName)), databasePath_(std::move(databasePath)) {}

ANLSqlStore::~ANLSqlStore() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  closeDatabase();
}

bool ANLSqlStore::fileExists() const {
  struct stat attributes;
  return platform::HomeFolder::lstat(databasePath_.c_str(), &attributes) == 0;
}

bool ANLSqlStore::ensureOpenDatabase() {
  if (database_) {
    if (inTransaction_ || announcingOpen_ || fileExists()) return true;
    closeDatabase();
    return openAndValidateDatabase();
  }
  if (openAndValidateDatabase()) return true;
  if (lockedByAnother_) {
    ANLLogError("Database " + databaseName_ +
                " is in use by another connection; it is left as it is");
    return false;
  }
  ANLLogWarning("Database " + databaseName_ +
                " cannot be opened or failed its integrity check; it is created anew");
  if (!closeAndDeleteDatabase()) return false;
  return openAndValidateDatabase();
}

bool ANLSqlStore::openAndValidateDatabase() {
  lockedByAnother_ = false;
  struct stat attributes;
  if (platform::HomeFolder::lstat(databasePath_.c_str(), &attributes) == 0) {
    if (isImmutable(attributes) && !clearImmutable(databasePath_, attributes)) {
      ANLLogError(std::string("Failed to unlock database file: ") + std::strerror(errno));
      return false;
    }
  } else if (errno != ENOENT) {
    ANLLogError(std::string("Failed to read database file attributes: ") + std::strerror(errno));
    return false;
  }
  // One thread at a time uses the connection: SQLite's own lock on it is left out.
  if (sqlite3_open_v2(databasePath_.c_str(), &database_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      platform::store::sqliteFileLayerName()) != SQLITE_OK) {
    ANLLogError("Failed to open database");
    closeDatabase();
    return false;
  }
  lockWait_.install(database_);
  // Every hit writes its number here, and one process works in a home at a time: the connection
  // keeps the file's lock from its first statement until it closes, and the write-ahead log's
  // index in its own memory, so a transaction makes no lock calls. Set before the check, the
  // file's first statement.
  sqlite3_exec(database_, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  // A file made now gets small pages: its rows are a few dozen bytes, and each hit's commit
  // appends the page it changed to the log. A file that exists keeps its own.
  sqlite3_exec(database_, "PRAGMA page_size=1024", nullptr, nullptr, nullptr);
  sqlite3_stmt* check = nullptr;
  const int prepared = sqlite3_prepare_v2(database_, "PRAGMA quick_check", -1, &check, nullptr);
  if (prepared != SQLITE_OK || !check) {
    lockedByAnother_ = heldByAnother(prepared);
    sqlite3_finalize(check);
    ANLLogError("Failed to construct 'quick check' sql statement");
    closeDatabase();
    return false;
  }
  bool passed = false;
  const int stepped = sqlite3_step(check);
  if (stepped == SQLITE_ROW && sqlite3_column_count(check) == 1) {
    const unsigned char* text = sqlite3_column_text(check, 0);
    passed = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
  }
  lockedByAnother_ = heldByAnother(stepped);
  sqlite3_finalize(check);
  if (!passed) {
    closeDatabase();
    return false;
  }
  // A write-ahead log keeps a hit's number to one append per commit.
  sqlite3_exec(database_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
               nullptr);
  // The observers' work runs on the file just checked: it is not looked for again meanwhile.
  announcingOpen_ = true;
  platform::NotificationCenter::defaultCenter().post(kDidOpenDatabaseNotification, this);
  announcingOpen_ = false;
  return true;
}

std::optional<std::string> ANLSqlStore::closeDatabase() {
  std::optional<std::string> message;
  if (database_) {
    finalizeAndClearStatements();
    if (sqlite3_close(database_) != SQLITE_OK) {
      message = sqlite3_errmsg(database_);
      ANLLogError("Failed to close database: " + *message);
      // The handle is a zombie now; closing it for good frees it once its statements are gone.
      sqlite3_close_v2(database_);
    }
  }
  database_ = nullptr;
  inTransaction_ = false;
  return message;
}

void ANLSqlStore::closeLeavingShortLog() {
  if (database_)
    platform::store::leaveShortWriteAheadLogAtClose(database_, databasePath_, kLogLeftAtClose);
  closeDatabase();
}

bool ANLSqlStore::closeAndDeleteDatabase() {
  closeDatabase();
  struct stat attributes;
  if (platform::HomeFolder::lstat(databasePath_.c_str(), &attributes) != 0) return true;
  if (isImmutable(attributes)) clearImmutable(databasePath_, attributes);
  if (platform::HomeFolder::unlink(databasePath_.c_str()) != 0) {
    ANLLogError(std::string("Failed to delete database: ") + std::strerror(errno));
    return false;
  }
  // The journal files belong to the removed database and must not be replayed into a new one.
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    platform::HomeFolder::unlink((databasePath_ + suffix).c_str());
  return true;
}

sqlite3_stmt* ANLSqlStore::statementForQuery(std::string_view sql) {
  if (auto it = statementCache_.find(sql); it != statementCache_.end()) return it->second;
  if (!ensureOpenDatabase()) {
    ANLLogError("Failed to open database");
    return nullptr;
  }
  std::string text(sql);
  sqlite3_stmt* statement = prepareSql(text);
  if (statement) statementCache_.emplace(std::move(text), statement);
  return statement;
}

void ANLSqlStore::setStatement(sqlite3_stmt* statement, const std::string& sql) {
  if (sql.empty()) return;
  if (!statement) {
    removeStatementForQuery(sql);
    return;
  }
  auto& slot = statementCache_[sql];
  if (slot && slot != statement) sqlite3_finalize(slot);
  slot = statement;
}

void ANLSqlStore::removeStatementForQuery(std::string_view sql) {
  if (sql.empty()) return;
  auto it = statementCache_.find(sql);
  if (it == statementCache_.end()) return;
  sqlite3_finalize(it->second);
  statementCache_.erase(it);
}

void ANLSqlStore::finalizeAndClearStatements() {
  for (auto& [sql, statement] : statementCache_) sqlite3_finalize(statement);
  statementCache_.clear();
}

sqlite3_stmt* ANLSqlStore::prepareSql(const std::string& sql) {
  if (!database_) return nullptr;
  if (sql.empty()) {
    ANLLogError("Received empty sql string");
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ANLLogError(std::string("Failed to prepare sql statement: ") + sqlite3_errmsg(database_));
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

int ANLSqlStore::executeSql(const std::string& sql) {
  if (!ensureOpenDatabase()) return SQLITE_ERROR;
  if (sql.empty()) {
    ANLLogError("Received empty sql string");
    return SQLITE_OK;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
      !statement) {
    ANLLogError(std::string("Failed to construct sql statement: ") + sqlite3_errmsg(database_));
    sqlite3_finalize(statement);
    return SQLITE_ERROR;
  }
  int result = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return result;
}

int ANLSqlStore::stepCached(std::string_view sql) {
  sqlite3_stmt* statement = statementForQuery(sql);
  if (!statement) return SQLITE_ERROR;
  const int result = sqlite3_step(statement);
  sqlite3_reset(statement);
  return result;
}

bool ANLSqlStore::beginTransaction() {
  if (inTransaction_ || !ensureOpenDatabase()) return false;
  inTransaction_ = stepCached("BEGIN IMMEDIATE") == SQLITE_DONE;
  return inTransaction_;
}

bool ANLSqlStore::commitTransaction() {
  if (!inTransaction_) return false;
  inTransaction_ = false;
  if (stepCached("COMMIT") == SQLITE_DONE) return true;
  ANLLogError("Failed to commit: " + errorMessage().value_or(""));
  // A commit that failed leaves the transaction open: it is rolled back, so the connection
  // takes no lock it keeps.
  if (database_ && !sqlite3_get_autocommit(database_)) stepCached("ROLLBACK");
  return false;
}

bool ANLSqlStore::isKnownTableName(const std::string& tableName) {
  for (const char* known : kKnownTables)
    if (tableName == known) return true;
  return false;
}

bool ANLSqlStore::tableExists(const std::string& tableName) {
  if (tableName.empty()) return false;
  if (!ensureOpenDatabase()) {
    ANLLogError("Failed to open database");
    return false;
  }
  sqlite3_stmt* statement =
      statementForQuery("SELECT name FROM sqlite_master WHERE type='table' AND name=?");
  if (!statement) {
    ANLLogError("Failed to construct 'table exists' sql statement");
    return false;
  }
  if (sqlite3_bind_text(statement, 1, tableName.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
    ANLLogError("Failed to bind 'tableName' parameter");
    sqlite3_reset(statement);
    return false;
  }
  bool exists = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_reset(statement);
  return exists;
}

bool ANLSqlStore::dropTableWithName(const std::string& tableName) {
  if (tableName.empty()) {
    ANLLogError("Received empty table name");
    return false;
  }
  if (!isKnownTableName(tableName)) {
    ANLLogError("Received unknown table name: " + tableName);
    return false;
  }
  if (!ensureOpenDatabase()) {
    ANLLogError("Failed to open database");
    return false;
  }
  if (!tableExists(tableName)) return true;
  sqlite3_stmt* statement = statementForQuery("DROP TABLE " + tableName);
  if (!statement) {
    ANLLogError("Failed to construct 'drop table' sql statement");
    return false;
  }
  bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

std::uint32_t ANLSqlStore::rowCountForTableWithName(const std::string& tableName) {
  if (tableName.empty()) {
    ANLLogError("Received empty table name");
    return 0;
  }
  if (!isKnownTableName(tableName)) {
    ANLLogError("Received unknown table name: " + tableName);
    return 0;
  }
  if (!ensureOpenDatabase()) {
    ANLLogError("Failed to open database");
    return 0;
  }
  const std::string sql = "SELECT count(*) from " + tableName + ";";
  // A count statement kept from an earlier call answers only while its table exists (SQLite
  // prepares it again after a change of the schema, and that fails without the table): a row
  // shows the table is there without looking it up.
  if (auto cached = statementCache_.find(sql); cached != statementCache_.end()) {
    sqlite3_stmt* statement = cached->second;
    const bool counted = sqlite3_step(statement) == SQLITE_ROW;
    const auto count = counted ? static_cast<std::uint32_t>(sqlite3_column_int(statement, 0)) : 0;
    sqlite3_reset(statement);
    if (counted) return count;
  }
  if (!tableExists(tableName)) {
    ANLLogError("Table does not exist: " + tableName);
    return 0;
  }
  sqlite3_stmt* statement = statementForQuery(sql);
  if (!statement) {
    ANLLogError("Failed to construct 'count' sql statement");
    return 0;
  }
  std::uint32_t count = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    count = static_cast<std::uint32_t>(sqlite3_column_int(statement, 0));
  } else {
    ANLLogError(std::string("Failed to count rows from database: ") + sqlite3_errmsg(database_));
  }
  sqlite3_reset(statement);
  return count;
}

std::optional<std::string> ANLSqlStore::errorMessage() const {
  if (!database_) return std::nullopt;
  return std::string(sqlite3_errmsg(database_));
}
