/*
 * Compiles SQL text into SQLite statements, binds values, steps through rows and keeps statements
 * for reuse. A statement is prepared directly or leased from the cache, then bound, stepped and
 * read while a row is ready. A failed bind is stored in the statement instead of being returned,
 * so binds can be chained, and stepping is refused until a reset clears it. The cache joins a list
 * in order of use to an index by text, whose keys view strings held in the list's entries. A lease
 * marks its entry busy, which keeps eviction away from it until the lease ends.
 */
#include "platform/store/SqliteStatement.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace platform::store {

Error sqliteLastError(sqlite3* db) {
  if (!db) return Error::withDescription(kSqliteErrorDomain, SQLITE_MISUSE, "no database");
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff is 10, SQLITE_IOERR.
  const int code = sqlite3_extended_errcode(db);
  std::string text = sqlite3_errmsg(db);
  // A file the system would not read or write says why ("No space left on device"). The
  // system's layer answers SQLITE_FULL only for a write the disk had no room for (the stores set
  // no page limit), and keeps no reason then.
  const int primary = code & 0xff;
  int reason = 0;
  if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) reason = sqlite3_system_errno(db);
  if (primary == SQLITE_FULL) reason = ENOSPC;
  if (reason > 0) text += std::string(" (") + std::strerror(reason) + ")";
  return Error::withDescription(kSqliteErrorDomain, code, text);
}

Result<SqliteStatement> SqliteStatement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the text needs no terminating zero. On failure SQLite leaves stmt
  // null, with nothing to finalize.
  if (!db || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
                 SQLITE_OK) {
    return sqliteLastError(db);
  }
  // Empty text (or only a comment) prepares to no statement at all.
  if (!stmt) return Error::withDescription(kSqliteErrorDomain, SQLITE_MISUSE, "no statement");
  return SqliteStatement(db, stmt);
}

// The source is left with a null statement, which sqlite3_finalize ignores, so the handle is
// finalized once.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bindError_(std::move(other.bindError_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bindError_ = std::move(other.bindError_);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

// Keeps the first failure, since later ones may just follow from it.
SqliteStatement& SqliteStatement::checked(int rc, int index) {
  if (rc != SQLITE_OK && !bindError_) {
    bindError_ = Error::withDescription(
        kSqliteErrorDomain, rc, "parameter " + std::to_string(index) + ": " + sqlite3_errstr(rc));
  }
  return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
  return checked(sqlite3_bind_null(stmt_, index), index);
}

SqliteStatement& SqliteStatement::bindInteger(int index, std::int64_t value) {
  return checked(sqlite3_bind_int64(stmt_, index, value), index);
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  return checked(sqlite3_bind_double(stmt_, index, value), index);
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's buffer may go
  // away before the step.
  return checked(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      index);
}

SqliteStatement& SqliteStatement::bindBlob(int index, const void* bytes, std::size_t size) {
  // A null pointer would bind NULL; an empty blob stays an empty blob.
  static const unsigned char kEmpty = 0;
  return checked(sqlite3_bind_blob64(stmt_, index, size ? bytes : &kEmpty, size, SQLITE_TRANSIENT),
                 index);
}

int SqliteStatement::namedIndex(std::string_view name) {
  // SQLite wants a terminated name, hence the copy. An unknown name gives index 0; the bind that
  // follows fails too, but checked() keeps the error naming the parameter.
  int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0 && !bindError_) {
    bindError_ = Error::withDescription(kSqliteErrorDomain, SQLITE_RANGE,
                                        "no parameter named " + std::string(name));
  }
  return index;
}

Result<bool> SqliteStatement::step() {
  if (bindError_) return *bindError_;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqliteLastError(db_);
}

OptionalError SqliteStatement::run() {
  // The error is taken before the reset, which clears a stored bind error.
  auto error = eachRow([] {});
  reset();
  return error;
}

void SqliteStatement::reset() {
  // sqlite3_reset alone keeps the bound values, so they are cleared separately; otherwise the next
  // user of a cached statement could run with old ones.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bindError_.reset();
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(stmt_); }

// Ask for the type before reading the column as another type: SQLite leaves it undefined after a
// conversion.
SqliteType SqliteStatement::type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return SqliteType::Integer;
    case SQLITE_FLOAT:
      return SqliteType::Real;
    case SQLITE_TEXT:
      return SqliteType::Text;
    case SQLITE_BLOB:
      return SqliteType::Blob;
    default:
      return SqliteType::Null;
  }
}

std::int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view SqliteStatement::text(int column) const {
  // The text is fetched before its size because the fetch may convert the value, and the size must
  // be that of the converted text. NULL gives an empty view, as empty text does; isNull() tells
  // them apart.
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::span<const unsigned char> SqliteStatement::blob(int column) const {
  auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  if (!bytes) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

SqliteStatementCache::Lease::Lease(SqliteStatement* statement, bool* busy,
                                   std::unique_ptr<SqliteStatement> owned)
    : statement_(statement), busy_(busy), owned_(std::move(owned)) {}

SqliteStatementCache::Lease::Lease(Lease&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      busy_(std::exchange(other.busy_, nullptr)),
      owned_(std::move(other.owned_)) {}

SqliteStatementCache::Lease::~Lease() {
  // The reset comes before the entry is free to lend again. A moved-from lease holds null pointers
  // and does neither.
  if (statement_) statement_->reset();
  if (busy_) *busy_ = false;
}

Result<SqliteStatementCache::Lease> SqliteStatementCache::statement(std::string_view sql) {
  if (auto found = index_.find(sql); found != index_.end()) {
    auto entry = found->second;
    if (entry->busy) {
      // The same text is already in use further up (a statement run while another one of the
      // same text steps): this use gets a statement of its own.
      auto own = SqliteStatement::prepare(db_, sql);
      if (!own) return own.error();
      auto owned = std::make_unique<SqliteStatement>(std::move(own.value()));
      auto* statement = owned.get();
      return Lease(statement, nullptr, std::move(owned));
    }
    // Splicing moves the node without copying it, so the index's iterator and pointers into the
    // entry stay valid.
    entries_.splice(entries_.begin(), entries_, entry);
    entry->busy = true;
    return Lease(&entry->statement, &entry->busy, nullptr);
  }
  // Preparing before evicting means that a failed prepare costs the cache nothing.
  auto prepared = SqliteStatement::prepare(db_, sql);
  if (!prepared) return prepared.error();
  // Evict from the least recently used end, skipping statements that are lent out.
  for (auto it = entries_.end(); entries_.size() >= capacity_ && it != entries_.begin();) {
    // With capacity 2 and both entries busy, the walk reaches the front, evicts nothing, and the
    // list grows to 3; a later miss evicts idle entries until fewer than 2 remain, if it can.
    --it;
    if (it->busy) continue;
    // The key views the entry's string, so it leaves the index first.
    index_.erase(it->sql);
    it = entries_.erase(it);
  }
  entries_.push_front(Entry{std::string(sql), std::move(prepared.value()), true});
  auto entry = entries_.begin();
  // The key must view the entry's own string, as the caller's text may not outlive this call.
  index_.emplace(entry->sql, entry);
  return Lease(&entry->statement, &entry->busy, nullptr);
}

void SqliteStatementCache::clear() {
  index_.clear();
  entries_.clear();
}

}  // namespace platform::store
