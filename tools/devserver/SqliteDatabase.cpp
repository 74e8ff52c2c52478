#include "tools/devserver/SqliteDatabase.h"

#include <sqlite3.h>

namespace devserver {

namespace {
constexpr const char* kSqliteErrorDomain = "DevServerSqlite";
constexpr std::size_t kMaxStatements = 256;

template <class T>
const T* as(const std::vector<SqlValue>& values, std::size_t column) {
  return column < values.size() ? std::get_if<T>(&values[column]) : nullptr;
}
}  // namespace

std::int64_t SqlRow::integer(std::size_t column) const {
  if (auto i = as<std::int64_t>(values_, column)) return *i;
  if (auto d = as<double>(values_, column)) return static_cast<std::int64_t>(*d);
  return 0;
}

double SqlRow::real(std::size_t column) const {
  if (auto d = as<double>(values_, column)) return *d;
  if (auto i = as<std::int64_t>(values_, column)) return static_cast<double>(*i);
  return 0;
}

std::string SqlRow::text(std::size_t column) const {
  if (auto s = as<std::string>(values_, column)) return *s;
  if (auto i = as<std::int64_t>(values_, column)) return std::to_string(*i);
  return {};
}

bool SqlRow::isNull(std::size_t column) const {
  return column >= values_.size() || std::holds_alternative<std::nullptr_t>(values_[column]);
}

platform::Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return platform::Error::withDescription(kSqliteErrorDomain, rc,
                                            "Cannot open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(db));
  if (auto error = database->executeScript("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"))
    return *error;
  return database;
}

SqliteDatabase::~SqliteDatabase() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

sqlite3_stmt* SqliteDatabase::statement(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK)
    return nullptr;
  // Queries are built from a fixed set of texts; a bound keeps a mistake from growing it forever.
  if (statements_.size() >= kMaxStatements) {
    for (auto& [text, old] : statements_) sqlite3_finalize(old);
    statements_.clear();
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

platform::Error SqliteDatabase::lastError(const std::string& what) const {
  return platform::Error::withDescription(kSqliteErrorDomain, sqlite3_extended_errcode(db_),
                                          what + ": " + sqlite3_errmsg(db_));
}

platform::OptionalError SqliteDatabase::executeScript(const std::string& sql) {
  std::lock_guard lock(mutex_);
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    return platform::Error::withDescription(kSqliteErrorDomain, sqlite3_extended_errcode(db_),
                                            "SQL script failed: " + text);
  }
  return std::nullopt;
}

platform::Result<std::vector<SqlRow>> SqliteDatabase::run(const std::string& sql,
                                                          const std::vector<SqlValue>& params,
                                                          std::int64_t* changes) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* raw = statement(sql);
  if (!raw) return lastError("Cannot prepare statement");
  // Leaves the statement ready for its next use, whatever happens below.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, [](sqlite3_stmt* s) {
    sqlite3_reset(s);
    return sqlite3_clear_bindings(s);
  });

  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(raw, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(raw, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(raw, index, v);
          } else {
            return sqlite3_bind_text(raw, index, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return lastError("Cannot bind parameter");
  }

  std::vector<SqlRow> rows;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return lastError("Statement failed");
    int columns = sqlite3_column_count(raw);
    std::vector<SqlValue> values;
    values.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(raw, c)) {
        case SQLITE_INTEGER:
          values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, c)));
          break;
        case SQLITE_FLOAT:
          values.emplace_back(sqlite3_column_double(raw, c));
          break;
        case SQLITE_NULL:
          values.emplace_back(nullptr);
          break;
        default: {
          auto text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
          values.emplace_back(std::string(text ? text : "",
                                          static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
        }
      }
    }
    rows.emplace_back(std::move(values));
  }
  if (changes) *changes = sqlite3_changes64(db_);
  return rows;
}

platform::Result<std::vector<SqlRow>> SqliteDatabase::query(const std::string& sql,
                                                            const std::vector<SqlValue>& params) {
  return run(sql, params, nullptr);
}

platform::Result<std::int64_t> SqliteDatabase::execute(const std::string& sql,
                                                       const std::vector<SqlValue>& params) {
  std::int64_t changes = 0;
  auto result = run(sql, params, &changes);
  if (!result) return result.error();
  return changes;
}

platform::OptionalError SqliteDatabase::transaction(
    const std::function<platform::OptionalError()>& work) {
  std::lock_guard lock(mutex_);
  if (auto error = executeScript("BEGIN IMMEDIATE")) return error;
  platform::OptionalError error;
  try {
    error = work();
  } catch (...) {
    executeScript("ROLLBACK");
    throw;
  }
  if (error) {
    executeScript("ROLLBACK");
    return error;
  }
  return executeScript("COMMIT");
}

platform::Result<std::int64_t> SqliteDatabase::insert(const std::string& sql,
                                                      const std::vector<SqlValue>& params) {
  std::lock_guard lock(mutex_);
  auto result = run(sql, params, nullptr);
  if (!result) return result.error();
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

}  // namespace devserver
