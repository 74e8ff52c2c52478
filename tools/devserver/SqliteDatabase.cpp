/*
 * Runs SQL over one writing connection and a pool of read-only ones. Writes take turns under
 * writeMutex_ and raise generation_ once done, which tells holders of cached results that these
 * are stale; reads borrow an idle reader, or open one, and give it back. A transaction records its
 * thread as the writer's owner, so reads on that thread use the writer and see its uncommitted
 * changes, while other threads keep reading committed data. The transaction calls executeScript
 * while holding writeMutex_, so that mutex must allow its holder to lock it again.
 */
#include "tools/devserver/SqliteDatabase.h"

#include <sqlite3.h>

namespace devserver {

namespace {
// Queries are built from a fixed set of texts; the bound keeps a mistake from growing it forever.
constexpr std::size_t kMaxStatements = 256;

// Null for a column out of range as well as for another type, so the readers below fall through to
// their next choice or default.
template <class T>
const T* as(const std::vector<SqlValue>& values, std::size_t column) {
  return column < values.size() ? std::get_if<T>(&values[column]) : nullptr;
}

// SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so callers must keep each
// one to a single thread at a time.
platform::Result<sqlite3*> openConnection(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // It is null only when SQLite had no memory for it, and closing null does nothing.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return platform::Error::withDescription(platform::store::kSqliteErrorDomain, rc,
                                            "Cannot open " + path + ": " + message);
  }
  // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return db;
}
}  // namespace

// A real is cut toward zero: 2.7 gives 2 and -2.7 gives -2. Text is not parsed, so "12" gives 0,
// as null does.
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

// One SQLite connection and its prepared statements; used by one thread at a time.
struct SqliteDatabase::Connection {
  explicit Connection(sqlite3* handle) : db(handle), statements(handle, kMaxStatements) {}
  ~Connection() {
    // sqlite3_close refuses to close while prepared statements remain, and the member itself would
    // be destroyed only after this body, so the cache is emptied first.
    statements.clear();
    sqlite3_close(db);
  }
  sqlite3* db;
  platform::store::SqliteStatementCache statements;
};

SqliteDatabase::SqliteDatabase(std::string path, ConnectionPtr writer)
    : path_(std::move(path)), writer_(std::move(writer)) {}

platform::Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
  auto db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return db.error();
  std::unique_ptr<SqliteDatabase> database(
      new SqliteDatabase(path, std::make_unique<Connection>(*db)));
  // WAL lets readers go on while the writer writes, and the file remembers it. foreign_keys holds
  // for one connection only; setting it on the writer is enough because the readers cannot change
  // rows.
  if (auto error = database->executeScript("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"))
    return *error;
  return database;
}

SqliteDatabase::~SqliteDatabase() {
  // Readers first: the last connection to close folds the log back into the database file.
  idleReaders_.clear();
  writer_.reset();
}

// The lock covers only the pool, so opening a new connection does not hold up other readers. The
// pool grows to the largest number of reads that ran at once.
platform::Result<SqliteDatabase::ConnectionPtr> SqliteDatabase::openReader() {
  {
    std::lock_guard lock(readersMutex_);
    if (!idleReaders_.empty()) {
      ConnectionPtr reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return reader;
    }
  }
  auto db = openConnection(path_, SQLITE_OPEN_READONLY);
  if (!db) return db.error();
  return std::make_unique<Connection>(*db);
}

platform::OptionalError SqliteDatabase::run(Connection& connection, const std::string& sql,
                                            const std::vector<SqlValue>& params,
                                            const std::function<void(const Row&)>& row) {
  auto lease = connection.statements.statement(sql);
  if (!lease) return lease.error();
  Row& statement = **lease;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite counts parameters from 1: params[0] goes to index 1.
    int index = static_cast<int>(i + 1);
    std::visit(
        [&](const auto& v) {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>)
            statement.bindNull(index);
          else
            statement.bind(index, v);
        },
        params[i]);
  }
  // A write passes no callback; its statement is still stepped to the end and any rows are
  // ignored.
  return statement.eachRow([&] {
    if (row) row(statement);
  });
}

platform::OptionalError SqliteDatabase::executeScript(const std::string& sql) {
  std::lock_guard lock(writeMutex_);
  char* message = nullptr;
  if (sqlite3_exec(writer_->db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    // SQLite allocated the message, so it is copied first and then released with SQLite's own
    // function.
    sqlite3_free(message);
    return platform::Error::withDescription(platform::store::kSqliteErrorDomain,
                                            sqlite3_extended_errcode(writer_->db),
                                            "SQL script failed: " + text);
  }
  // A transaction's BEGIN and COMMIT also pass through here; the owner check leaves the count to
  // the transaction's end.
  if (!writerIsMine()) generation_.fetch_add(1, std::memory_order_release);
  return std::nullopt;
}

platform::OptionalError SqliteDatabase::each(const std::string& sql,
                                             const std::vector<SqlValue>& params,
                                             const std::function<void(const Row&)>& row) {
  // The owning thread already holds writeMutex_, so the writer is used without locking.
  if (writerIsMine()) return run(*writer_, sql, params, row);
  auto reader = openReader();
  if (!reader) return reader.error();
  // The reader is out of the pool while `row` runs, so a callback may call each again and gets
  // another connection. If the callback throws, the reader is closed instead of returned.
  auto error = run(**reader, sql, params, row);
  std::lock_guard lock(readersMutex_);
  idleReaders_.push_back(std::move(*reader));
  return error;
}

platform::Result<std::vector<SqlRow>> SqliteDatabase::query(const std::string& sql,
                                                            const std::vector<SqlValue>& params) {
  std::vector<SqlRow> rows;
  // The values are copied out because a statement's row is valid only until its next step.
  auto error = each(sql, params, [&](const Row& row) {
    std::vector<SqlValue> values;
    const int columns = row.columnCount();
    values.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (row.type(c)) {
        case platform::store::SqliteType::Integer:
          values.emplace_back(row.integer(c));
          break;
        case platform::store::SqliteType::Real:
          values.emplace_back(row.real(c));
          break;
        case platform::store::SqliteType::Null:
          values.emplace_back(nullptr);
          break;
        default:
          values.emplace_back(std::string(row.text(c)));
      }
    }
    rows.emplace_back(std::move(values));
  });
  if (error) return *error;
  return rows;
}

platform::OptionalError SqliteDatabase::write(const std::string& sql,
                                              const std::vector<SqlValue>& params,
                                              const std::function<void(Connection&)>& after) {
  std::lock_guard lock(writeMutex_);
  if (auto error = run(*writer_, sql, params, nullptr)) return error;
  // Runs before the lock is released, since the change count and the last row id belong to the
  // connection and another thread's write would replace them.
  after(*writer_);
  // Inside a transaction the change counts once the transaction commits.
  if (!writerIsMine()) generation_.fetch_add(1, std::memory_order_release);
  return std::nullopt;
}

// An UPDATE that touches three rows gives 3. SQLite sets the count only for INSERT, UPDATE and
// DELETE; after another kind of statement it is still that of an earlier one.
platform::Result<std::int64_t> SqliteDatabase::execute(const std::string& sql,
                                                       const std::vector<SqlValue>& params) {
  std::int64_t changes = 0;
  if (auto error = write(sql, params, [&](Connection& c) { changes = sqlite3_changes64(c.db); }))
    return *error;
  return changes;
}

// The id is that of the connection's latest inserted row, so `sql` has to be an INSERT that adds
// one.
platform::Result<std::int64_t> SqliteDatabase::insert(const std::string& sql,
                                                      const std::vector<SqlValue>& params) {
  std::int64_t id = 0;
  if (auto error = write(sql, params, [&](Connection& c) { id = sqlite3_last_insert_rowid(c.db); }))
    return *error;
  return id;
}

platform::OptionalError SqliteDatabase::transaction(
    const std::function<platform::OptionalError()>& work) {
  std::lock_guard lock(writeMutex_);
  // A nested call finds its own thread here. Its BEGIN then fails, because SQLite does not nest
  // transactions, and the outer one stays open with its owner unchanged.
  const std::thread::id outer = writerOwner_.exchange(std::this_thread::get_id());
  // Declared after the lock, so it is destroyed before the lock is released: the owner is restored
  // while no other writer can enter. The return value is computed earlier still, so the generation
  // rises after COMMIT. It rises after a rollback too, which costs only a rebuild of cached
  // results.
  struct Finish {
    SqliteDatabase& db;
    std::thread::id outer;
    ~Finish() {
      db.writerOwner_ = outer;
      if (outer != std::this_thread::get_id())
        db.generation_.fetch_add(1, std::memory_order_release);
    }
  } finish{*this, outer};
  // IMMEDIATE takes the write lock at once, so `work` cannot read first and then fail to become a
  // writer.
  if (auto error = executeScript("BEGIN IMMEDIATE")) return error;
  platform::OptionalError error;
  try {
    error = work();
  } catch (...) {
    // Without the rollback the transaction would stay open on the shared writer, and later writes
    // would become part of it.
    executeScript("ROLLBACK");
    throw;
  }
  if (error) {
    executeScript("ROLLBACK");
    return error;
  }
  return executeScript("COMMIT");
}

}  // namespace devserver
