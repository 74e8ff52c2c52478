/*
 * Keeps one database row per tracking id, with its client id, last hit number, time of change and
 * campaign flag, and hands out consecutive hit numbers from it. The column list made in the
 * constructor yields all the SQL and the order of binding, so table, statements and records stay
 * in step. The table is created or checked whenever the SQL store reports an open database. A hit
 * number is looked up, raised and written back within one transaction, with records passing
 * between the steps as value maps.
 */
#include "analytics/ANLAnalyticsPropertiesStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "analytics/ANLLog.h"
#include "analytics/ANLSqlStore.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// These serve both as column names and as the keys of the record maps.
constexpr const char* kTid = "tid";
constexpr const char* kCid = "cid";
constexpr const char* kHitNumber = "hit_number";
constexpr const char* kLastModified = "last_modified_time_since_1970";
constexpr const char* kCheckedIAdCampaign = "checked_iad_campaign";

double nowSince1970() { return platform::Clock::current()->now().timeIntervalSince1970(); }

// Replaces the last two characters (a trailing ", ") with the ending.
void closeList(std::string& sql, const char* ending) {
  // Turns "a, b, " with the ending ")" into "a, b)". The text must have at least two characters,
  // or the size would wrap around.
  sql.resize(sql.size() - 2);
  sql += ending;
}

}  // namespace

std::shared_ptr<ANLAnalyticsPropertiesStore> ANLAnalyticsPropertiesStore::sharedInstance() {
  // Guards the shared store.
  static std::mutex mutex;
  static std::shared_ptr<ANLAnalyticsPropertiesStore> shared;
  std::lock_guard lock(mutex);
  auto sqlStore = ANLSqlStore::sharedInstance();
  // Made anew when the shared SQL store has been replaced, so that it does not keep writing to the
  // old one. Without an SQL store the result is null.
  if (!shared || shared->sqlStore_ != sqlStore) shared = initWithSqlStore(std::move(sqlStore));
  return shared;
}

std::shared_ptr<ANLAnalyticsPropertiesStore> ANLAnalyticsPropertiesStore::initWithSqlStore(
    std::shared_ptr<ANLSqlStore> sqlStore) {
  if (!sqlStore) return nullptr;
  std::shared_ptr<ANLAnalyticsPropertiesStore> store(
      new ANLAnalyticsPropertiesStore(std::move(sqlStore)));
  // The observer holds only a weak pointer; a strong one would keep the store alive for good, and
  // the destructor that removes the observer would never run.
  std::weak_ptr<ANLAnalyticsPropertiesStore> weak = store;
  platform::NotificationCenter::defaultCenter().addObserver(
      store.get(), ANLSqlStore::kDidOpenDatabaseNotification, store->sqlStore_.get(),
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->onOpenDatabase();
      });
  return store;
}

// The order of the columns matters: the first is the key in the WHERE clause, the position gives
// the parameter number, and reading a row relies on it too. A new column also needs a branch in
// bindRecord() and a place in the records made and read below. Existing tables that lack it are
// dropped when next opened, and their hit numbers start over.
ANLAnalyticsPropertiesStore::ANLAnalyticsPropertiesStore(std::shared_ptr<ANLSqlStore> sqlStore)
    : sqlStore_(std::move(sqlStore)),
      columns_{{kTid, "TEXT PRIMARY KEY NOT NULL"},
               {kCid, "TEXT NOT NULL"},
               {kHitNumber, "INTEGER NOT NULL"},
               {kLastModified, "REAL NOT NULL"},
               {kCheckedIAdCampaign, "INTEGER NOT NULL"}} {
  schemaSql_ = std::string("CREATE TABLE IF NOT EXISTS ") + kTableName + " (";
  for (const auto& [name, declaration] : columns_)
    schemaSql_ += "'" + name + "' " + declaration + ", ";
  closeList(schemaSql_, ");");
  upsertSql_ = std::string("INSERT OR REPLACE INTO ") + kTableName + " (";
  for (const auto& column : columns_) upsertSql_ += column.first + ", ";
  closeList(upsertSql_, ") VALUES (");
  // Five columns give five question marks, which SQLite numbers 1 to 5 from left to right.
  for (std::size_t i = 0; i < columns_.size(); ++i) upsertSql_ += "?, ";
  closeList(upsertSql_, ");");
  // The explicit numbers let one binding order serve both writes: the loop starts at the second
  // column and gives "cid = ?2, hit_number = ?3" and so on, while the key stays ?1 although it
  // comes last in the text.
  updateSql_ = std::string("UPDATE ") + kTableName + " SET ";
  for (std::size_t i = 1; i < columns_.size(); ++i)
    updateSql_ += columns_[i].first + " = ?" + std::to_string(i + 1) + ", ";
  closeList(updateSql_, " WHERE ");
  updateSql_ += columns_[0].first + " = ?1;";
  selectSql_ = std::string("SELECT * FROM ") + kTableName + " WHERE " + kTid + "=?";
}

ANLAnalyticsPropertiesStore::~ANLAnalyticsPropertiesStore() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

namespace {

// The statements of one operation in one write transaction: one lock and one commit for the
// lookup, the limit check and the write instead of one for each. Without an open database it does
// nothing (the statements report that themselves).
class WriteTransaction {
 public:
  explicit WriteTransaction(ANLSqlStore& store) : store_(store), open_(store.beginTransaction()) {}
  ~WriteTransaction() {
    // Commits on every way out, early returns included; there is no rollback, so what was written
    // before a failure stays.
    if (open_) store_.commitTransaction();
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

 private:
  ANLSqlStore& store_;
  const bool open_;
};

}  // namespace

// A new tracking id gets "0", and a row holding 41 gives "42". Nothing is returned for empty ids,
// a damaged row, an exhausted counter or a failed write, so a number is only handed out once it
// has been stored.
std::optional<std::string> ANLAnalyticsPropertiesStore::nextHitNumberForTrackingId(
    const std::string& trackingId, const std::string& clientId) {
  if (trackingId.empty() || clientId.empty()) {
    ANLLogError("Received empty tracking id or client id");
    return std::nullopt;
  }
  WriteTransaction transaction(*sqlStore_);
  auto record = propertyRecordForTrackingId(trackingId);
  if (record) {
    const platform::Value* cid = record->find(kCid);
    const std::string storedClientId = cid ? cid->stringOr("") : "";
    if (!storedClientId.empty() && storedClientId != clientId) {
      // Another client id empties the whole table, not just this row: the numbers of all tracking
      // ids belong to the old client and start again at 0.
      clearPropertiesTable();
      record.reset();
    } else if (storedClientId.empty()) {
      // Only logged; the row is kept and its count goes on.
      ANLLogError("Record is missing client ID");
    }
  }
  if (record) {
    const platform::Value* number = record->find(kHitNumber);
    if (!number || !number->integer()) {
      ANLLogError("Record is missing hit number");
      return std::nullopt;
    }
    std::int64_t hitNumber = *number->integer();
    if (hitNumber < 0) {
      ANLLogError("Record has negative hit number");
      return std::nullopt;
    }
    // The last number handed out is 2147483647; after that the id gets no more, rather than
    // passing the 32-bit range.
    if (hitNumber == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    record->set(kHitNumber, hitNumber + 1);
    if (!upsertPropertyRecord(&*record)) return std::nullopt;
    return std::to_string(hitNumber + 1);
  }
  auto fresh = createPropertyRecord(trackingId, clientId, 0, false);
  if (!fresh || !upsertPropertyRecord(&*fresh)) return std::nullopt;
  return "0";
}

// True only when this call turned the flag from off to on and stored it. A flag already set gives
// false, just as a missing row or a failed write does.
bool ANLAnalyticsPropertiesStore::setCheckedIAdCampaignForTrackingId(
    const std::string& trackingId) {
  auto record = propertyRecordForTrackingId(trackingId);
  const platform::Value* flag = record ? record->find(kCheckedIAdCampaign) : nullptr;
  if (!flag) {
    ANLLogError("Attempted to set iAd flag for tracking ID with no record");
    return false;
  }
  if (flag->boolOr(false)) return false;
  record->set(kCheckedIAdCampaign, true);
  return upsertPropertyRecord(&*record);
}

std::uint32_t ANLAnalyticsPropertiesStore::trackerIdCount() {
  return sqlStore_->rowCountForTableWithName(kTableName);
}

std::uint32_t ANLAnalyticsPropertiesStore::storageLimit() const {
  return static_cast<std::uint32_t>(platform::Limits::current().analytics.storedProperties);
}

bool ANLAnalyticsPropertiesStore::isPropertiesTableFull() {
  // A table holding exactly the limit is already full.
  return trackerIdCount() >= storageLimit();
}

void ANLAnalyticsPropertiesStore::onOpenDatabase() {
  if (!createOrValidatePropertiesTable()) ANLLogError("Failed to create table");
}

bool ANLAnalyticsPropertiesStore::createOrValidatePropertiesTable() {
  if (sqlStore_->tableExists(kTableName)) {
    if (hasValidPropertyColumns()) return true;
    ANLLogError(std::string("Columns of ") + kTableName +
                " table are not valid. Table will be dropped and created new.");
    // Dropping the table loses its hit numbers and campaign flags; it is then created empty.
    sqlStore_->dropTableWithName(kTableName);
  }
  return createPropertiesTable();
}

bool ANLAnalyticsPropertiesStore::createPropertiesTable() {
  // SQLITE_DONE is what a statement without result rows gives on success.
  if (sqlStore_->executeSql(schemaSql_) == SQLITE_DONE) return true;
  ANLLogError("Failed to create properties database");
  // Without its table the database is of no use here, so it is closed, and the next opening gets
  // another try.
  sqlStore_->closeDatabase();
  return false;
}

bool ANLAnalyticsPropertiesStore::hasValidPropertyColumns() {
  sqlite3_stmt* statement =
      sqlStore_->prepareSql(std::string("PRAGMA table_info('") + kTableName + "');");
  if (!statement) {
    ANLLogError("Failed to construct 'table info' sql statement");
    return false;
  }
  std::vector<std::string> names;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (auto* text = sqlite3_column_text(statement, 1))
      names.emplace_back(reinterpret_cast<const char*>(text));
  }
  // This statement is prepared for one use and finalized here, unlike those from
  // statementForQuery(), which are reset and used again.
  sqlite3_finalize(statement);
  if (names.empty()) {
    ANLLogError("No columns found in properties table");
    return false;
  }
  for (const auto& column : columns_) {
    // Only the presence of the names is checked; types and additional columns make no difference.
    if (std::find(names.begin(), names.end(), column.first) == names.end()) {
      ANLLogError("Column not found in properties table");
      return false;
    }
  }
  return true;
}

bool ANLAnalyticsPropertiesStore::clearPropertiesTable() {
  if (!sqlStore_->ensureOpenDatabase()) {
    ANLLogError("Failed to open database");
    return false;
  }
  sqlite3_stmt* statement = sqlStore_->statementForQuery(std::string("DELETE FROM ") + kTableName);
  if (!statement) return false;
  bool done = sqlite3_step(statement) == SQLITE_DONE;
  // A stepped statement has to be reset before it can run again.
  sqlite3_reset(statement);
  return done;
}

sqlite3_stmt* ANLAnalyticsPropertiesStore::selectStmtWithTrackingId(const std::string& trackingId) {
  sqlite3_stmt* statement = sqlStore_->statementForQuery(selectSql_);
  if (!statement) {
    ANLLogError("Failed to construct 'select' sql statement");
    return nullptr;
  }
  // SQLite refuses to bind to a statement that is still in the middle of a run.
  sqlite3_reset(statement);
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
  if (sqlite3_bind_text(statement, 1, trackingId.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
    ANLLogError("Failed to bind text '" + trackingId + "' to select statement");
    sqlStore_->removeStatementForQuery(selectSql_);
    return nullptr;
  }
  return statement;
}

// An empty result means either that there is no such row or that the lookup failed; only the log
// tells them apart.
std::optional<platform::ValueMap> ANLAnalyticsPropertiesStore::propertyRecordForTrackingId(
    const std::string& trackingId) {
  if (trackingId.empty()) {
    ANLLogError("Received empty tracking id");
    return std::nullopt;
  }
  if (!sqlStore_->ensureOpenDatabase()) {
    ANLLogError("Failed to open database");
    return std::nullopt;
  }
  sqlite3_stmt* statement = selectStmtWithTrackingId(trackingId);
  if (!statement) {
    ANLLogError("Failed to construct 'select' sql statement");
    return std::nullopt;
  }
  std::optional<platform::ValueMap> record;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    // The numbers 1 to 4 follow the table's column order; column 0 is the tracking id, which is
    // already known. The text belongs to SQLite and is copied into the record before the reset
    // below.
    const unsigned char* cid = sqlite3_column_text(statement, 1);
    record = platform::ValueMap{
        {kTid, trackingId},
        {kCid, std::string(cid ? reinterpret_cast<const char*>(cid) : "")},
        {kHitNumber, static_cast<std::int64_t>(sqlite3_column_int64(statement, 2))},
        {kLastModified, sqlite3_column_double(statement, 3)},
        {kCheckedIAdCampaign, sqlite3_column_int64(statement, 4) != 0},
    };
  } else {
    ANLLogInfo("Record for tracking id " + trackingId + " not found");
  }
  sqlite3_reset(statement);
  return record;
}

std::optional<platform::ValueMap> ANLAnalyticsPropertiesStore::createPropertyRecord(
    const std::string& trackingId, const std::string& clientId, std::int64_t hitNumber,
    bool checkedIAdCampaign) {
  if (trackingId.empty() || clientId.empty()) return std::nullopt;
  return platform::ValueMap{{kTid, trackingId},
                            {kCid, clientId},
                            {kHitNumber, hitNumber},
                            {kLastModified, nowSince1970()},
                            {kCheckedIAdCampaign, checkedIAdCampaign}};
}

// Writes the record with a fresh time stamp. The caller's record gets that stamp only if the write
// succeeds, and is otherwise left as it was.
bool ANLAnalyticsPropertiesStore::upsertPropertyRecord(platform::ValueMap* record) {
  if (!record) return false;
  if (!sqlStore_->ensureOpenDatabase()) {
    ANLLogError("Failed to open database");
    return false;
  }
  // Checked before it is known whether the row exists, so the limit applies to rewriting a stored
  // row as well as to adding one.
  if (isPropertiesTableFull()) {
    ANLLogWarning("Reached properties storage limit");
    return false;
  }
  platform::ValueMap copy = *record;
  const double now = nowSince1970();
  copy.set(kLastModified, now);
  // A stored row is rewritten in place; only a new tracking id takes the upsert. Replacing a row
  // gives it another row id, which rewrites the key index as well: twice the pages per hit.
  bool done = false;
  // For a new id the UPDATE succeeds but changes 0 rows, so the loop goes on to the INSERT. For a
  // stored id the UPDATE changes 1 row and the loop ends there. A failed step ends it as well.
  for (const std::string* sql : {&updateSql_, &upsertSql_}) {
    sqlite3_stmt* statement = sqlStore_->statementForQuery(*sql);
    if (!statement) {
      ANLLogError("Failed to construct 'insert/update' sql statement");
      return false;
    }
    if (!bindRecord(copy, statement)) {
      // Takes the partly bound statement out of use, so the next call starts with a new one.
      sqlStore_->removeStatementForQuery(*sql);
      return false;
    }
    done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done)
      ANLLogError("Failed to insert/update hit number: " + sqlStore_->errorMessage().value_or(""));
    // After a failed step the count could still be that of an earlier statement, so it is read
    // only when done is true.
    const bool updated = done && sqlite3_changes(sqlStore_->database()) > 0;
    sqlite3_reset(statement);
    if (!done || updated) break;
  }
  if (done) record->set(kLastModified, now);
  return done;
}

// Binds the columns in list order to parameters 1 to 5, which fits both the INSERT and the UPDATE.
// Each column must have a value of its own type; the first that does not ends the binding.
bool ANLAnalyticsPropertiesStore::bindRecord(const platform::ValueMap& record,
                                             sqlite3_stmt* statement) {
  int index = 0;
  for (const auto& column : columns_) {
    const std::string& key = column.first;
    ++index;
    const platform::Value* value = record.find(key);
    if (!value || value->isNull()) {
      ANLLogError("Missing parameter " + key + " for binding");
      return false;
    }
    // Stays like this when the value has the wrong type and nothing is bound, so that case is
    // reported as a failed bind.
    int result = SQLITE_MISMATCH;
    if (key == kTid || key == kCid) {
      if (const std::string* text = value->string())
        result = sqlite3_bind_text(statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
    } else if (key == kLastModified) {
      if (auto number = value->number()) result = sqlite3_bind_double(statement, index, *number);
    } else if (key == kCheckedIAdCampaign) {
      if (auto flag = value->boolean())
        result = sqlite3_bind_int64(statement, index, *flag ? 1 : 0);
    } else if (auto number = value->integer()) {
      // The hit number is the one column left for this branch.
      result = sqlite3_bind_int64(statement, index, *number);
    }
    if (result != SQLITE_OK) {
      ANLLogError("Failed to bind parameter " + key + " to sql statement");
      return false;
    }
  }
  return true;
}
