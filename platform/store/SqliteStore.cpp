#include "platform/store/SqliteStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/home/HomeFolder.h"
#include "platform/store/SqliteFileLayer.h"
#include "platform/store/SqliteStatement.h"
#include "platform/store/StoreError.h"
#include "platform/store/ValueCoder.h"

namespace platform::store {

namespace {

std::atomic<std::uint64_t> gIDSequence{1};

// Set while the process starts, before any thread can open a database:
// - SQLite gives each connection's page cache twenty pages up front and touches every one of
//   them; the files here are small and a command opens several, so pages are taken as they are
//   read.
// - SQLite counts every allocation it makes under a global lock, for memory figures and a heap
//   limit nothing here asks for.
[[maybe_unused]] const bool gSqliteConfigured =
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK &&
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

constexpr const char* kRowIDColumn = "zv_pk";
constexpr const char* kToOneType = "TO_ONE";
constexpr const char* kToManyType = "TO_MANY";
constexpr const char* kMigratingTable = "zv_migrating";

// Another connection kept its lock on the file past the wait.
bool lockedByAnother(const Error& error) {
  return error.domain == kSqliteErrorDomain &&
         ((error.code & 0xff) == SQLITE_BUSY || (error.code & 0xff) == SQLITE_LOCKED);
}

// A failure of SQLite as the store reports it.
Error sqliteError(const Error& error, const std::string& what) {
  return storeError(lockedByAnother(error) ? kPersistentStoreTimeoutError : kSQLiteError,
                    what + ": " + error.localizedDescription());
}

// A failure to open: a file in use keeps its code, so that it is not taken for a damaged one.
Error openError(const Error& error, const std::string& what) {
  const bool inUse = error.code == kPersistentStoreTimeoutError || lockedByAnother(error);
  return storeError(inUse ? kPersistentStoreTimeoutError : kPersistentStoreOpenError,
                    what + ": " + error.localizedDescription());
}

// A store the connection could not read or set up: "not a store" only when its bytes say so. A
// disk without room (or a quota reached) says so instead, and the store stays as it is: it reads
// again once there is room.
Error notAStore(sqlite3* db, const Error& error, const std::string& path) {
  const int primary = sqlite3_errcode(db) & 0xff;
  const int reason = sqlite3_system_errno(db);
  if (primary == SQLITE_FULL || ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) &&
                                 (reason == ENOSPC || reason == EDQUOT))) {
    return storeError(kPersistentStoreNoSpaceError,
                      "There is no space left on the disk to open the store at " + path +
                          " (it is kept as it is; free some space and try again): " +
                          error.localizedDescription());
  }
  return openError(error, "The file at " + path + " is not a store");
}

// Makes the store file, or narrows it, to mode 0600 whatever the umask. A store is a regular file
// of its own: a link in its place (to a file outside the home, say), a FIFO, anything else or a
// file over the size limit is not opened, let alone changed.
OptionalError makePrivate(const std::string& path, std::uint64_t maximumBytes) {
  if (path.empty() || path == ":memory:") return std::nullopt;
  auto failure = [&path](const std::string& why) {
    return storeError(kPersistentStoreOpenError,
                      "Could not open the store at " + path + ": " + why);
  };
  if (auto refused = checkStoreFiles(path))
    return storeError(kPersistentStoreOpenError, refused->localizedDescription());
  // A store opened before is already so: one look instead of an open, a change of mode and a close.
  struct stat existing;
  if (HomeFolder::lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) return failure("it is a link, not a file");
    if (!S_ISREG(existing.st_mode)) return failure("it is not a regular file");
    if (maximumBytes && static_cast<std::uint64_t>(existing.st_size) > maximumBytes)
      return failure("it is larger than the " + std::to_string(maximumBytes) +
                     " bytes a store of this kind may take");
    if ((existing.st_mode & 07777) == 0600) return std::nullopt;
  }
  int fd = HomeFolder::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 && errno == ELOOP) return failure("a link is on its way, not a folder of the app's");
  if (fd < 0) return failure(std::strerror(errno));
  // The journal files take the store file's mode.
  ::fchmod(fd, 0600);
  ::close(fd);
  return std::nullopt;
}

Result<SqliteStatement> prepare(sqlite3* db, const std::string& sql) {
  auto statement = SqliteStatement::prepare(db, sql);
  if (!statement) return sqliteError(statement.error(), "Could not prepare a statement");
  return statement;
}

// Binds the value; a list or a map is bound as its stored bytes, refused (an Error, nothing
// bound) when it is nested deeper than a stored value may be.
[[nodiscard]] OptionalError bind(SqliteStatement& statement, int index, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      statement.bindNull(index);
      break;
    case Value::Type::Bool:
    case Value::Type::Integer:
      statement.bind(index, *value.integer());
      break;
    case Value::Type::Double:
      statement.bind(index, *value.number());
      break;
    case Value::Type::Date:
      statement.bind(index, value.date()->timeIntervalSinceReferenceDate());
      break;
    case Value::Type::String:
      statement.bind(index, std::string_view(*value.string()));
      break;
    case Value::Type::Data:
      statement.bindBlob(index, value.data()->bytes(), value.data()->size());
      break;
    case Value::Type::List:
    case Value::Type::Map: {
      auto bytes = ValueCoder::encode(value);
      if (!bytes) return bytes.error();
      statement.bindBlob(index, bytes->bytes(), bytes->size());
      break;
    }
  }
  return std::nullopt;
}

[[nodiscard]] OptionalError bindAll(SqliteStatement& statement, const std::vector<Value>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto error = bind(statement, static_cast<int>(i + 1), values[i])) return error;
  return std::nullopt;
}

// Runs a statement that returns no rows, leaving it ready for its next use. What it was doing is
// put into words only when it failed.
template <class Describe>
OptionalError run(SqliteStatement& statement, Describe&& what) {
  if (auto error = statement.run()) return sqliteError(*error, what());
  return std::nullopt;
}

std::string couldNotRun(std::string_view sql) {
  return std::string("Could not run \"").append(sql).append("\"");
}

// The cached statement of `sql`, ready to bind.
Result<SqliteStatementCache::Lease> cached(SqliteStatementCache& cache, std::string_view sql) {
  auto statement = cache.statement(sql);
  if (!statement) return sqliteError(statement.error(), "Could not prepare a statement");
  return statement;
}

// Runs a statement kept prepared (transaction control: every save begins and commits one).
OptionalError execCached(SqliteStatementCache& cache, const char* sql) {
  auto statement = cached(cache, sql);
  if (!statement) return statement.error();
  return run(**statement, [&] { return couldNotRun(sql); });
}

OptionalError exec(sqlite3* db, const std::string& sql, const std::vector<Value>& bindings = {}) {
  auto statement = prepare(db, sql);
  if (!statement) return statement.error();
  if (auto error = bindAll(*statement, bindings)) return error;
  return run(*statement, [&] { return couldNotRun(sql); });
}

// The number a pragma answers ("page_count", say).
Result<std::int64_t> pragmaInteger(sqlite3* db, const char* name) {
  const std::string sql = std::string("PRAGMA ") + name;
  auto statement = prepare(db, sql);
  if (!statement) return statement.error();
  auto row = statement->step();
  if (!row) return sqliteError(row.error(), couldNotRun(sql));
  if (!*row) return storeError(kSQLiteError, couldNotRun(sql) + ": no row");
  return statement->integer(0);
}

// The value of an attribute as it is written to its column: a transformable one as its stored
// bytes, refused when nested deeper than a stored value may be.
Result<Value> columnValue(const AttributeDescription& attribute, const Value& value) {
  if (value.isNull() || attribute.type != AttributeType::Transformable) return value;
  auto bytes = ValueCoder::encode(value);
  if (!bytes) return bytes.error();
  return Value(std::move(bytes).value());
}

[[nodiscard]] OptionalError bindColumn(SqliteStatement& statement, int index,
                                       const AttributeDescription& attribute, const Value& value) {
  auto column = columnValue(attribute, value);
  if (!column) return column.error();
  return bind(statement, index, *column);
}

struct Column {
  std::string name;
  std::string type;
};

std::vector<Column> declaredColumns(const EntityDescription& entity) {
  std::vector<Column> columns;
  for (const auto& a : entity.attributes()) columns.push_back({a.name, attributeTypeName(a.type)});
  for (const auto& r : entity.relationships()) {
    columns.push_back({r.name, r.toMany ? kToManyType : kToOneType});
  }
  return columns;
}

std::string createTableSQL(const std::string& table, const std::vector<Column>& columns) {
  std::string sql = "CREATE TABLE " + quoteIdentifier(table) + " (" + kRowIDColumn +
                    " INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const auto& c : columns) sql += ", " + quoteIdentifier(c.name) + " " + c.type;
  return sql + ")";
}

// Numbers move between the numeric column types when a migration changes an attribute's type.
bool isNumericColumn(const std::string& type) {
  for (auto t : {AttributeType::Integer16, AttributeType::Integer32, AttributeType::Integer64,
                 AttributeType::Double, AttributeType::Boolean}) {
    if (type == attributeTypeName(t)) return true;
  }
  return false;
}

std::string indexName(const EntityDescription& entity, const AttributeDescription& attribute) {
  return "zv_idx_" + entity.name() + "_" + attribute.name;
}

// The tables that exist in the store, with the columns of the model's ones (tables of other
// names are listed without columns), and the names of the indexes.
struct ExistingSchema {
  std::map<std::string, std::vector<Column>> tables;
  std::set<std::string> indexes;
};

// A table whose stored definition is the one the model would create has the declared columns;
// only the others (added to or rebuilt by a migration, or of an older model) are asked for
// their columns.
Result<ExistingSchema> existingSchema(sqlite3* db, const DataModel& model) {
  ExistingSchema existing;
  std::vector<std::string> asked;
  {
    auto entries =
        prepare(db, "SELECT type, name, sql FROM sqlite_master WHERE type IN ('table', 'index')");
    if (!entries) return entries.error();
    auto error = entries->eachRow([&] {
      std::string name(entries->text(1));
      if (entries->text(0) == "index") {
        existing.indexes.insert(std::move(name));
        return;
      }
      auto& columns = existing.tables[name];
      const auto* entity = model.entity(name);
      if (!entity) return;
      columns = declaredColumns(*entity);
      if (entries->text(2) != createTableSQL(name, columns)) {
        columns.clear();
        asked.push_back(std::move(name));
      }
    });
    if (error) return sqliteError(*error, "Could not list the tables");
  }
  if (asked.empty()) return existing;
  auto info = prepare(db, "SELECT name, type FROM pragma_table_info(?)");
  if (!info) return info.error();
  for (const auto& table : asked) {
    auto& columns = existing.tables[table];
    info->reset();
    info->bind(1, std::string_view(table));
    auto error = info->eachRow([&] {
      if (info->text(0) == kRowIDColumn) return;
      columns.push_back(Column{std::string(info->text(0)), std::string(info->text(1))});
    });
    if (error) return sqliteError(*error, "Could not list the columns of " + table);
  }
  return existing;
}

// What opening the store does to one entity's table.
struct TablePlan {
  const EntityDescription* entity;
  enum { Create, Add, Rebuild, Keep } kind;
  std::vector<std::string> added;  // declared columns the table lacks
  std::vector<std::string> kept;   // columns whose values a rebuild carries over
};

TablePlan planTable(const EntityDescription& entity,
                    const std::map<std::string, std::vector<Column>>& existing) {
  auto wanted = declaredColumns(entity);
  auto it = existing.find(entity.name());
  TablePlan plan{&entity, TablePlan::Keep, {}, {}};
  if (it == existing.end()) {
    plan.kind = TablePlan::Create;
    for (const auto& c : wanted) plan.added.push_back(c.name);
    return plan;
  }
  std::map<std::string, std::string> have;
  for (const auto& c : it->second) have[c.name] = asciiUppercase(c.type);
  bool rebuild = false;
  for (const auto& c : it->second) {
    bool declared = false;
    for (const auto& w : wanted) {
      if (w.name == c.name) declared = asciiUppercase(w.type) == asciiUppercase(c.type);
    }
    if (!declared) rebuild = true;
  }
  for (const auto& w : wanted) {
    auto h = have.find(w.name);
    if (h == have.end()) {
      plan.added.push_back(w.name);
    } else if (h->second == asciiUppercase(w.type) ||
               (isNumericColumn(h->second) && isNumericColumn(asciiUppercase(w.type)))) {
      plan.kept.push_back(w.name);
    }
  }
  if (rebuild) {
    plan.kind = TablePlan::Rebuild;
  } else if (!plan.added.empty()) {
    plan.kind = TablePlan::Add;
  }
  return plan;
}

// Brings an existing table to its entity's columns: missing ones are added, a table with
// columns of another type or no longer declared is rebuilt (keeping its rows, the values that
// still fit and its row id sequence), and added columns take their declared default.
OptionalError migrateTable(sqlite3* db, const TablePlan& plan) {
  const auto& entity = *plan.entity;
  std::string table = quoteIdentifier(entity.name());
  auto wanted = declaredColumns(entity);
  if (plan.kind == TablePlan::Add) {
    for (const auto& name : plan.added) {
      for (const auto& c : wanted) {
        if (c.name != name) continue;
        if (auto error = exec(db, "ALTER TABLE " + table + " ADD COLUMN " +
                                      quoteIdentifier(c.name) + " " + c.type)) {
          return error;
        }
      }
    }
  } else if (plan.kind == TablePlan::Rebuild) {
    std::optional<std::int64_t> sequence;
    {
      auto seq = prepare(db, "SELECT seq FROM sqlite_sequence WHERE name = ?");
      if (seq) {
        auto row = seq->bind(1, std::string_view(entity.name())).step();
        if (row && *row) sequence = seq->integer(0);
      }
    }
    std::string columns = kRowIDColumn;
    for (const auto& name : plan.kept) columns += ", " + quoteIdentifier(name);
    for (const std::string& sql :
         {"DROP TABLE IF EXISTS " + quoteIdentifier(kMigratingTable),
          createTableSQL(kMigratingTable, wanted),
          "INSERT INTO " + quoteIdentifier(kMigratingTable) + " (" + columns + ") SELECT " +
              columns + " FROM " + table,
          "DROP TABLE " + table,
          "ALTER TABLE " + quoteIdentifier(kMigratingTable) + " RENAME TO " + table}) {
      if (auto error = exec(db, sql)) return error;
    }
    if (sequence) {
      if (auto error = exec(db, "UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?",
                            {Value(static_cast<long long>(*sequence)), Value(entity.name())})) {
        return error;
      }
    }
  }
  for (const auto& name : plan.added) {
    const auto* attribute = entity.attribute(name);
    if (!attribute || attribute->defaultValue.isNull()) continue;
    auto value = coerceAttributeValue(*attribute, attribute->defaultValue);
    auto column = columnValue(*attribute, *value);
    if (!column) return column.error();
    if (auto error =
            exec(db, "UPDATE " + table + " SET " + quoteIdentifier(name) + " = ?", {*column})) {
      return error;
    }
  }
  return std::nullopt;
}

OptionalError createIndexes(sqlite3* db, const EntityDescription& entity) {
  for (const auto& a : entity.attributes()) {
    if (!a.indexed) continue;
    if (auto error = exec(
            db, "CREATE INDEX IF NOT EXISTS " + quoteIdentifier(indexName(entity, a)) + " ON " +
                    quoteIdentifier(entity.name()) + " (" + quoteIdentifier(a.name) + ")")) {
      return error;
    }
  }
  return std::nullopt;
}

void appendWhere(const EntityDescription& entity, const Predicate* predicate, std::string& sql,
                 std::vector<Value>& bindings) {
  if (!predicate) return;
  sql += " WHERE ";
  predicate->appendSQL(entity, sql, bindings);
}

std::string insertSQL(const EntityDescription& entity) {
  std::string sql = "INSERT INTO " + quoteIdentifier(entity.name());
  if (entity.attributes().empty()) return sql + " DEFAULT VALUES";
  std::string names, marks;
  for (const auto& a : entity.attributes()) {
    names += (names.empty() ? "" : ", ") + quoteIdentifier(a.name);
    marks += marks.empty() ? "?" : ", ?";
  }
  return sql + " (" + names + ") VALUES (" + marks + ")";
}

// Sets the relationships, and the attributes too when `attributes`, of one row.
std::string updateSQL(const EntityDescription& entity, bool attributes) {
  std::string sql = "UPDATE " + quoteIdentifier(entity.name()) + " SET ";
  bool first = true;
  auto set = [&](const std::string& name) {
    sql += (first ? "" : ", ") + quoteIdentifier(name) + " = ?";
    first = false;
  };
  if (attributes) {
    for (const auto& a : entity.attributes()) set(a.name);
  }
  for (const auto& r : entity.relationships()) set(r.name);
  return sql + " WHERE " + kRowIDColumn + " = ?";
}

std::string selectSQL(const EntityDescription& entity) {
  std::string sql = std::string("SELECT ") + kRowIDColumn;
  for (const auto& c : declaredColumns(entity)) sql += ", " + quoteIdentifier(c.name);
  return sql + " FROM " + quoteIdentifier(entity.name());
}

}  // namespace

SqliteStore::SqliteStore(std::shared_ptr<const DataModel> model, std::string path, sqlite3* db,
                         int lockWaitMilliseconds)
    : model_(std::move(model)),
      path_(std::move(path)),
      db_(db),
      lockWait_(lockWaitMilliseconds),
      statements_(std::make_unique<SqliteStatementCache>(db)) {
  for (const auto& entity : model_->entities()) {
    sql_.push_back(EntitySQL{
        insertSQL(entity), updateSQL(entity, true), updateSQL(entity, false),
        "DELETE FROM " + quoteIdentifier(entity.name()) + " WHERE " + kRowIDColumn + " = ?",
        selectSQL(entity) + " WHERE " + kRowIDColumn + " = ?"});
  }
}

const SqliteStore::EntitySQL& SqliteStore::sqlOf(const EntityDescription& entity) const {
  return sql_[static_cast<std::size_t>(&entity - model_->entities().data())];
}

SqliteStore::~SqliteStore() { close(); }

void leaveShortWriteAheadLogAtClose(sqlite3* db, const std::string& path, std::size_t bytes) {
  struct stat log;
  if (HomeFolder::lstat((path + "-wal").c_str(), &log) == 0 &&
      static_cast<std::size_t>(log.st_size) > bytes)
    // Busy (another connection reads): the log stays until a later close or commit folds it.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SqliteStore::close(std::size_t logLeft) {
  std::lock_guard lock(mutex_);
  statements_->clear();
  if (db_ && logLeft) leaveShortWriteAheadLogAtClose(db_, path_, logLeft);
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

OptionalError SqliteStore::checkOpen() const {
  if (!db_) return storeError(kPersistentStoreOpenError, "The store is closed");
  return std::nullopt;
}

Result<std::shared_ptr<SqliteStore>> SqliteStore::open(DataModel model, const std::string& path,
                                                       StoreOptions options) {
  if (auto error = model.validate()) return *error;
  // A file over the limit is read only when dropping rows may bring it back under.
  if (auto error = makePrivate(path, options.disposableRows.empty() ? options.maximumFileBytes : 0))
    return *error;
  sqlite3* db = nullptr;
  // The store uses its connection only under its own lock, so SQLite's lock on it is left out.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           sqliteFileLayerName());
  if (rc != SQLITE_OK) {
    Error error =
        storeError(kPersistentStoreOpenError, "Could not open the store at " + path + ": " +
                                                  (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_close_v2(db);
    return error;
  }
  std::shared_ptr<SqliteStore> store(
      new SqliteStore(std::make_shared<const DataModel>(std::move(model)), path, db,
                      options.lockWaitMilliseconds));
  store->lockWait_.install(db);
  if (options.pageSize > 0) {
    // Takes effect only while the file is still empty, so it comes before any pragma that writes.
    if (auto error = exec(db, "PRAGMA page_size=" + std::to_string(options.pageSize)))
      return notAStore(db, *error, path);
  }
  if (options.writeAheadLog) {
    std::vector<const char*> pragmas{"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"};
    // First: the locking mode decides where the log's index is kept when the log is opened.
    if (options.exclusiveAccess) pragmas.insert(pragmas.begin(), "PRAGMA locking_mode=EXCLUSIVE");
    for (const char* pragma : pragmas) {
      if (auto error = exec(db, pragma)) return notAStore(db, *error, path);
    }
  } else {
    // A rollback journal keeps SQLite's default sync (full). The file's mode is read first (which
    // reads its header, as every first statement does); only a file left with a write-ahead log
    // is switched back.
    constexpr const char* kMode = "PRAGMA journal_mode";
    auto mode = prepare(db, kMode);
    if (!mode) return notAStore(db, mode.error(), path);
    auto row = mode->step();
    if (!row) return notAStore(db, sqliteError(row.error(), couldNotRun(kMode)), path);
    if (*row && mode->text(0) != "delete") {
      mode->reset();
      // Leaving a write-ahead log needs the file to itself: tried without waiting, so a file
      // another connection holds stays as it is, without delay.
      store->lockWait_.setMilliseconds(0);
      exec(db, "PRAGMA journal_mode=DELETE");
      store->lockWait_.setMilliseconds(options.lockWaitMilliseconds);
    }
  }
  if (auto error = store->prepareSchema(options.automaticMigration)) return *error;
  store->freeDiskBytes_ = std::move(options.freeDiskBytes);
  if (auto error = store->keepWithin(options.maximumFileBytes, std::move(options.disposableRows)))
    return *error;
  return store;
}

OptionalError SqliteStore::keepWithin(std::uint64_t maximumBytes,
                                      std::vector<DisposableRows> disposable) {
  std::lock_guard lock(mutex_);
  for (const auto& rows : disposable) {
    const auto* entity = model_->entity(rows.entityName);
    if (!entity) return storeError(kCoreDataError, "Unknown entity " + rows.entityName);
    if (rows.predicate) {
      if (auto invalid = rows.predicate->validate(*entity)) return invalid;
    }
  }
  maximumBytes_ = maximumBytes;
  disposable_ = std::move(disposable);
  if (!maximumBytes) return std::nullopt;
  auto failure = [this](const Error& error) {
    return openError(error, "Could not open the store at " + path_);
  };
  auto pageSize = pragmaInteger(db_, "page_size");
  if (!pageSize) return failure(pageSize.error());
  auto bytes = [&]() -> Result<std::uint64_t> {
    auto pages = pragmaInteger(db_, "page_count");
    if (!pages) return pages.error();
    return static_cast<std::uint64_t>(*pages) * static_cast<std::uint64_t>(*pageSize);
  };
  auto before = bytes();
  if (!before) return failure(before.error());
  if (*before > maximumBytes) {
    // Dropped in one transaction, then the file rewritten without the space they held and the
    // log folded into it, so that the file itself shrinks now.
    Log::warning("Store: " + path_ + " takes " + std::to_string(*before) + " bytes, more than " +
                 std::to_string(maximumBytes) + "; its disposable rows are dropped");
    OptionalError error = exec(db_, "BEGIN IMMEDIATE");
    if (!error) error = dropDisposableRows({});
    if (!error) error = exec(db_, "COMMIT");
    if (error) exec(db_, "ROLLBACK");
    if (!error) error = exec(db_, "VACUUM");
    if (!error)
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (error) return failure(*error);
    auto after = bytes();
    if (!after) return failure(after.error());
    if (*after > maximumBytes) {
      return storeError(kPersistentStoreOpenError,
                        "Could not open the store at " + path_ + ": it is larger than the " +
                            std::to_string(maximumBytes) + " bytes a store of this kind may take");
    }
  }
  // Pages the store may grow to: a write past them fails (SQLITE_FULL) and is rolled back.
  if (auto error = exec(db_, "PRAGMA max_page_count=" + std::to_string(maximumBytes / *pageSize)))
    return failure(*error);
  return std::nullopt;
}

OptionalError SqliteStore::dropDisposableRows(
    const std::map<std::string, std::unordered_set<std::int64_t>, std::less<>>& kept) {
  for (const auto& rows : disposable_) {
    const auto* entity = model_->entity(rows.entityName);
    const std::string table = quoteIdentifier(entity->name());
    std::string where;
    std::vector<Value> bindings;
    appendWhere(*entity, rows.predicate.get(), where, bindings);
    const auto keep = kept.find(rows.entityName);
    if (keep == kept.end() || keep->second.empty()) {
      if (auto error = exec(db_, "DELETE FROM " + table + where, bindings)) return error;
      continue;
    }
    // The rows the save writes stay: the others are listed first, then deleted one by one.
    auto select = prepare(db_, std::string("SELECT ") + kRowIDColumn + " FROM " + table + where);
    if (!select) return select.error();
    if (auto error = bindAll(*select, bindings)) return error;
    std::vector<std::int64_t> dropped;
    auto error = select->eachRow([&] {
      if (!keep->second.count(select->integer(0))) dropped.push_back(select->integer(0));
    });
    if (error) return sqliteError(*error, "Could not list the rows of " + entity->name());
    auto remove = cached(*statements_, sqlOf(*entity).remove);
    if (!remove) return remove.error();
    for (auto rowID : dropped) {
      (*remove)->bind(1, rowID);
      if (auto failed = run(**remove, [&] { return "Could not delete from " + entity->name(); }))
        return failed;
    }
  }
  return std::nullopt;
}

OptionalError SqliteStore::prepareSchema(bool automaticMigration) {
  std::lock_guard lock(mutex_);
  auto existing = existingSchema(db_, *model_);
  if (!existing.ok()) return openError(existing.error(), "Could not read the store at " + path_);
  bool fresh = true;
  for (const auto& entity : model_->entities()) {
    if (existing->tables.count(entity.name())) fresh = false;
  }
  std::vector<TablePlan> plans;
  bool changed = false;
  // A store already at the model (every table kept, every index there) is left as it is.
  bool work = false;
  for (const auto& entity : model_->entities()) {
    plans.push_back(planTable(entity, existing->tables));
    const auto kind = plans.back().kind;
    if (kind != TablePlan::Keep && !(fresh && kind == TablePlan::Create)) changed = true;
    if (kind != TablePlan::Keep) work = true;
    for (const auto& a : entity.attributes()) {
      if (a.indexed && !existing->indexes.count(indexName(entity, a))) work = true;
    }
  }
  if (changed && !automaticMigration) {
    return storeError(kPersistentStoreIncompatibleVersionHashError,
                      "The model used to open the store is incompatible with the one used to "
                      "create the store");
  }
  if (!work) return std::nullopt;

  if (auto error = exec(db_, "BEGIN IMMEDIATE"))
    return openError(*error, "Could not prepare the store at " + path_);
  auto fail = [&](const Error& error) -> OptionalError {
    exec(db_, "ROLLBACK");
    return openError(error, "Could not prepare the store at " + path_);
  };
  for (const auto& plan : plans) {
    auto error = plan.kind == TablePlan::Create
                     ? exec(db_, createTableSQL(plan.entity->name(), declaredColumns(*plan.entity)))
                     : migrateTable(db_, plan);
    if (!error) error = createIndexes(db_, *plan.entity);
    if (error) return fail(*error);
  }
  if (auto error = exec(db_, "COMMIT")) return fail(*error);
  return std::nullopt;
}

ObjectIDPtr SqliteStore::newTemporaryID(const std::string& entityName) {
  return std::make_shared<ObjectID>(entityName, 0, gIDSequence.fetch_add(1));
}

ObjectIDPtr SqliteStore::objectIDForURIRepresentation(std::string_view uri) {
  constexpr std::string_view kScheme = "zvstore://";
  if (uri.substr(0, kScheme.size()) != kScheme) return nullptr;
  uri.remove_prefix(kScheme.size());
  auto slash = uri.find('/');
  if (slash == std::string_view::npos || slash + 2 > uri.size() || uri[slash + 1] != 'p') {
    return nullptr;
  }
  std::string entity(uri.substr(0, slash));
  std::string digits(uri.substr(slash + 2));
  if (!model_->entity(entity) || digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return nullptr;
  }
  auto rowID = std::stoll(digits);
  return rowID > 0 ? objectIDForRow(entity, rowID) : nullptr;
}

ObjectIDPtr SqliteStore::objectIDForRow(const std::string& entityName, std::int64_t rowID) {
  std::lock_guard lock(idMutex_);
  auto entity = ids_.find(entityName);
  if (entity == ids_.end()) entity = ids_.emplace(entityName, IDsByRow()).first;
  auto& rows = entity->second.ids;
  if (auto found = rows.find(rowID); found != rows.end()) {
    if (auto id = found->second.lock()) return id;
  }
  auto id = std::make_shared<ObjectID>(entityName, rowID, gIDSequence.fetch_add(1));
  rememberLocked(entity->second, id);
  return id;
}

void SqliteStore::rememberLocked(IDsByRow& rows, const ObjectIDPtr& id) {
  rows.ids[id->rowID()] = id;
  // Ids nobody holds any more are let go each time the map doubles, so a store that inserts row
  // after row keeps about as many entries as ids in use, at a constant cost per id.
  if (rows.ids.size() > rows.sweepAt) {
    std::erase_if(rows.ids, [](const auto& item) { return item.second.expired(); });
    rows.sweepAt = std::max<std::size_t>(4096, rows.ids.size() * 2);
  }
}

RowSnapshot SqliteStore::readRow(const EntityDescription& entity, const SqliteStatement& s) {
  RowSnapshot row;
  row.id = objectIDForRow(entity.name(), s.integer(0));
  row.attributes.reserve(entity.attributes().size());
  int column = 1;
  for (const auto& a : entity.attributes()) {
    int i = column++;
    if (s.isNull(i)) {
      row.attributes.emplace_back();
      continue;
    }
    switch (a.type) {
      case AttributeType::Integer16:
      case AttributeType::Integer32:
      case AttributeType::Integer64:
        row.attributes.emplace_back(static_cast<long long>(s.integer(i)));
        break;
      case AttributeType::Boolean:
        row.attributes.emplace_back(s.integer(i) != 0);
        break;
      case AttributeType::Double:
        row.attributes.emplace_back(s.real(i));
        break;
      case AttributeType::Date:
        row.attributes.emplace_back(Date::fromReference(s.real(i)));
        break;
      case AttributeType::String:
        row.attributes.emplace_back(std::string(s.text(i)));
        break;
      case AttributeType::Binary:
      case AttributeType::Transformable: {
        auto blob = s.blob(i);
        Data data(blob.data(), blob.size());
        if (a.type == AttributeType::Binary) {
          row.attributes.emplace_back(std::move(data));
          break;
        }
        auto value = ValueCoder::decode(data);
        if (!value) {
          Log::warning("Store: unreadable value of " + entity.name() + "." + a.name + " in row " +
                       std::to_string(row.id->rowID()));
        }
        row.attributes.push_back(value ? std::move(value.value()) : Value());
        break;
      }
    }
  }
  for (const auto& r : entity.relationships()) {
    int i = column++;
    std::vector<ObjectIDPtr> related;
    if (!r.toMany) {
      if (!s.isNull(i)) related.push_back(objectIDForRow(r.destinationEntity, s.integer(i)));
    } else if (s.type(i) == SqliteType::Blob) {
      auto blob = s.blob(i);
      auto list = ValueCoder::decode(Data(blob.data(), blob.size()));
      if (list && list->isList()) {
        for (const auto& item : *list->asList()) {
          if (auto rowID = item.integer()) {
            related.push_back(objectIDForRow(r.destinationEntity, *rowID));
          }
        }
      }
    }
    row.relationships.push_back(std::move(related));
  }
  return row;
}

Result<std::vector<RowSnapshot>> SqliteStore::fetch(const EntityDescription& entity,
                                                    const Predicate* predicate,
                                                    const std::vector<SortDescriptor>& sort,
                                                    std::size_t limit, std::size_t offset) {
  std::vector<RowSnapshot> rows;
  if (auto error = fetchEach(entity, predicate, sort, limit, offset,
                             [&rows](RowSnapshot row) { rows.push_back(std::move(row)); }))
    return *error;
  return rows;
}

OptionalError SqliteStore::fetchEach(const EntityDescription& entity, const Predicate* predicate,
                                     const std::vector<SortDescriptor>& sort, std::size_t limit,
                                     std::size_t offset,
                                     const std::function<void(RowSnapshot)>& each) {
  std::string sql = selectSQL(entity);
  std::vector<Value> bindings;
  appendWhere(entity, predicate, sql, bindings);
  sql += " ORDER BY ";
  for (const auto& s : sort) {
    if (!entity.attribute(s.key)) {
      return storeError(kInvalidFetchRequestError, "Cannot sort by \"" + s.key + "\"");
    }
    sql += quoteIdentifier(s.key) + (s.ascending ? " ASC, " : " DESC, ");
  }
  sql += kRowIDColumn;
  if (limit || offset) {
    sql += " LIMIT ? OFFSET ?";
    bindings.emplace_back(limit ? static_cast<long long>(limit) : -1LL);
    bindings.emplace_back(static_cast<long long>(offset));
  }
  std::lock_guard lock(mutex_);
  if (auto error = checkOpen()) return *error;
  auto statement = cached(*statements_, sql);
  if (!statement) return statement.error();
  if (auto error = bindAll(**statement, bindings)) return *error;
  auto error = (*statement)->eachRow([&] { each(readRow(entity, **statement)); });
  if (error) return sqliteError(*error, "Could not fetch " + entity.name());
  return std::nullopt;
}

Result<std::size_t> SqliteStore::count(const EntityDescription& entity,
                                       const Predicate* predicate) {
  std::lock_guard lock(mutex_);
  if (auto error = checkOpen()) return *error;
  return countLocked(entity, predicate);
}

Result<std::size_t> SqliteStore::countLocked(const EntityDescription& entity,
                                             const Predicate* predicate) {
  std::string sql = "SELECT count(*) FROM " + quoteIdentifier(entity.name());
  std::vector<Value> bindings;
  appendWhere(entity, predicate, sql, bindings);
  auto statement = cached(*statements_, sql);
  if (!statement) return statement.error();
  if (auto error = bindAll(**statement, bindings)) return *error;
  auto row = (*statement)->step();
  if (!row || !*row) {
    return sqliteError(row ? storeError(kSQLiteError, "no row") : row.error(),
                       "Could not count " + entity.name());
  }
  return static_cast<std::size_t>((*statement)->integer(0));
}

Result<std::uint64_t> SqliteStore::storedBytes(const EntityDescription& entity,
                                               const std::string& attribute) {
  if (!entity.attribute(attribute)) {
    return storeError(kSQLiteError, "No attribute " + attribute + " in " + entity.name());
  }
  std::lock_guard lock(mutex_);
  if (auto error = checkOpen()) return *error;
  // length() of a blob reads its size from the row's header, not the blob.
  const std::string sql = "SELECT ifnull(sum(length(" + quoteIdentifier(attribute) +
                          ")), 0) FROM " + quoteIdentifier(entity.name());
  auto statement = cached(*statements_, sql);
  if (!statement) return statement.error();
  auto row = (*statement)->step();
  if (!row || !*row) {
    return sqliteError(row ? storeError(kSQLiteError, "no row") : row.error(),
                       "Could not measure " + entity.name());
  }
  return static_cast<std::uint64_t>((*statement)->integer(0));
}

Result<std::optional<RowSnapshot>> SqliteStore::fetchRow(const ObjectIDPtr& id) {
  const auto* entity = model_->entity(id->entityName());
  if (!entity || id->isTemporaryID()) return std::optional<RowSnapshot>();
  std::lock_guard lock(mutex_);
  if (auto error = checkOpen()) return *error;
  auto statement = cached(*statements_, sqlOf(*entity).selectRow);
  if (!statement) return statement.error();
  auto row = (*statement)->bind(1, id->rowID()).step();
  if (!row) return sqliteError(row.error(), "Could not fetch " + entity->name());
  if (!*row) return std::optional<RowSnapshot>();
  return std::optional<RowSnapshot>(readRow(*entity, **statement));
}

Result<std::size_t> SqliteStore::save(const StoreChanges& changes) {
  std::lock_guard lock(mutex_);
  if (auto error = checkOpen()) return *error;
  bool full = false;
  auto saved = saveLocked(changes, false, full);
  if (saved || !full || disposable_.empty()) return saved;
  Log::warning("Store: " + path_ + " is full; the save is tried again without disposable rows");
  return saveLocked(changes, true, full);
}

bool SqliteStore::diskIsFull() {
  const std::string folder = path_.find('/') == std::string::npos
                                 ? std::string(".")
                                 : path_.substr(0, std::max<std::size_t>(1, path_.rfind('/')));
  std::optional<std::uint64_t> free;
  if (freeDiskBytes_) {
    free = freeDiskBytes_(folder);
  } else if (struct statvfs info{}; ::statvfs(folder.c_str(), &info) == 0) {
    free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }
  auto pageSize = pragmaInteger(db_, "page_size");
  auto pages = pragmaInteger(db_, "page_count");
  if (!free || !pageSize || !pages) return false;
  const auto stored = static_cast<std::uint64_t>(*pages) * static_cast<std::uint64_t>(*pageSize);
  return *free < maximumBytes_ - std::min(maximumBytes_, stored);
}

Result<std::size_t> SqliteStore::saveLocked(const StoreChanges& changes, bool dropDisposable,
                                            bool& full) {
  if (auto error = execCached(*statements_, "BEGIN IMMEDIATE")) return *error;
  std::vector<ObjectIDPtr> assigned;
  auto fail = [&](const Error& error) -> Error {
    full = (sqlite3_errcode(db_) & 0xff) == SQLITE_FULL;
    exec(db_, "ROLLBACK");
    for (const auto& id : assigned) id->setRowID(0);
    // The disk's own reason ("No space left on device") is in the error.
    return storeError(kPersistentStoreSaveError,
                      "The store could not be saved: " +
                          (full && maximumBytes_ && !diskIsFull()
                               ? "it would take more than the " + std::to_string(maximumBytes_) +
                                     " bytes a store of this kind may take"
                               : error.localizedDescription()));
  };
  auto entityOf = [&](const ObjectIDPtr& id) { return model_->entity(id->entityName()); };
  if (dropDisposable) {
    std::map<std::string, std::unordered_set<std::int64_t>, std::less<>> updated;
    for (const auto& row : changes.updated)
      if (!row.id->isTemporaryID()) updated[row.id->entityName()].insert(row.id->rowID());
    if (auto error = dropDisposableRows(updated)) return fail(*error);
  }

  for (const auto& id : changes.deleted) {
    const auto* entity = entityOf(id);
    if (!entity || id->isTemporaryID()) continue;
    auto s = cached(*statements_, sqlOf(*entity).remove);
    if (!s) return fail(s.error());
    (*s)->bind(1, id->rowID());
    if (auto error = run(**s, [&] { return "Could not delete from " + entity->name(); }))
      return fail(*error);
  }

  for (const auto& row : changes.inserted) {
    const auto* entity = entityOf(row.id);
    if (!entity) return fail(storeError(kCoreDataError, "Unknown entity " + row.id->entityName()));
    auto s = cached(*statements_, sqlOf(*entity).insert);
    if (!s) return fail(s.error());
    for (std::size_t i = 0; i < entity->attributes().size(); ++i) {
      if (auto error =
              bindColumn(**s, static_cast<int>(i + 1), entity->attributes()[i], row.attributes[i]))
        return fail(*error);
    }
    if (auto error = run(**s, [&] { return "Could not insert into " + entity->name(); }))
      return fail(*error);
    row.id->setRowID(sqlite3_last_insert_rowid(db_));
    assigned.push_back(row.id);
  }

  // Updated rows, and the relationships of inserted rows (now that every new row has its id).
  auto writeRow = [&](const RowSnapshot& row, bool attributes) -> OptionalError {
    const auto* entity = entityOf(row.id);
    if (!entity) return storeError(kCoreDataError, "Unknown entity " + row.id->entityName());
    if (!attributes && entity->relationships().empty()) return std::nullopt;
    if (entity->attributes().empty() && entity->relationships().empty()) return std::nullopt;
    auto s = cached(*statements_,
                    attributes ? sqlOf(*entity).update : sqlOf(*entity).updateRelationships);
    if (!s) return s.error();
    int index = 1;
    if (attributes) {
      for (std::size_t i = 0; i < entity->attributes().size(); ++i) {
        if (auto error = bindColumn(**s, index++, entity->attributes()[i], row.attributes[i]))
          return error;
      }
    }
    for (std::size_t i = 0; i < entity->relationships().size(); ++i) {
      const auto& related = row.relationships[i];
      Value::List rowIDs;
      for (const auto& id : related) {
        // A target that was never saved (inserted and deleted again) is left out, as a
        // nullified link.
        if (!id->isTemporaryID()) rowIDs.emplace_back(static_cast<long long>(id->rowID()));
      }
      if (entity->relationships()[i].toMany) {
        if (auto error = bind(**s, index++, related.empty() ? Value() : Value(std::move(rowIDs))))
          return error;
      } else if (auto error = bind(**s, index++, rowIDs.empty() ? Value() : rowIDs[0])) {
        return error;
      }
    }
    (*s)->bind(index, row.id->rowID());
    return run(**s, [&] { return "Could not update " + entity->name(); });
  };
  for (const auto& row : changes.inserted) {
    if (auto error = writeRow(row, false)) return fail(*error);
  }
  for (const auto& row : changes.updated) {
    if (row.id->isTemporaryID()) continue;
    if (auto error = writeRow(row, true)) return fail(*error);
  }
  std::size_t removed = 0;
  if (changes.limit) {
    auto beyond = removeRowsBeyond(*changes.limit);
    if (!beyond) return fail(beyond.error());
    removed = *beyond;
  }
  if (auto error = execCached(*statements_, "COMMIT")) return fail(*error);
  ++committedSaves_;
  std::lock_guard idLock(idMutex_);
  for (const auto& id : assigned) rememberLocked(ids_[id->entityName()], id);
  return removed;
}

// The rows are counted (a walk of the table's smallest index) and, only when there are too many,
// the first by the key go one at a time, each found through the key's index (when it has one)
// without a list of the rows to delete being built: a save at the limit removes one.
Result<std::size_t> SqliteStore::removeRowsBeyond(const RowLimit& limit) {
  const auto* entity = model_->entity(limit.entityName);
  if (!entity || !entity->attribute(limit.key)) {
    return storeError(kInvalidFetchRequestError,
                      "Cannot keep rows of " + limit.entityName + " by \"" + limit.key + "\"");
  }
  auto rows = countLocked(*entity, nullptr);
  if (!rows) return rows.error();
  if (*rows <= limit.keep) return 0;
  const std::string table = quoteIdentifier(entity->name());
  auto remove =
      cached(*statements_, "DELETE FROM " + table + " WHERE " + kRowIDColumn + " = (SELECT " +
                               kRowIDColumn + " FROM " + table + " ORDER BY " +
                               quoteIdentifier(limit.key) + ", " + kRowIDColumn + " LIMIT 1)");
  if (!remove) return remove.error();
  std::size_t removed = 0;
  for (; removed < *rows - limit.keep; ++removed) {
    if (auto error = run(**remove, [&] { return "Could not delete from " + entity->name(); }))
      return *error;
    if (sqlite3_changes(db_) == 0) break;
  }
  return removed;
}

}  // namespace platform::store
