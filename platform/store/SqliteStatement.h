#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/foundation/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::store {

// Errors of the SQLite library: the code is SQLite's extended result code, the description its
// message (callers say what they were doing).
inline constexpr const char* kSqliteErrorDomain = "SQLite";

// The connection's last error.
Error sqliteLastError(sqlite3* db);

enum class SqliteType { Integer, Real, Text, Blob, Null };

// One prepared statement of a connection, finalized when destroyed. Values are always bound
// (by 1-based index or by name with its prefix, as in ":name"); a bind that fails is reported
// by the next step(). Columns are read by 0-based index while a row is ready; text and blobs
// stay valid until the next step() or reset(). Not thread-safe: use it under the connection's
// lock.
class SqliteStatement {
 public:
  static Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql);
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  ~SqliteStatement();

  SqliteStatement& bindNull(int index);
  template <std::integral T>
  SqliteStatement& bind(int index, T value) {
    return bindInteger(index, static_cast<std::int64_t>(value));
  }
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bindBlob(int index, const void* bytes, std::size_t size);
  template <class T>
  SqliteStatement& bind(std::string_view name, const T& value) {
    return bind(namedIndex(name), value);
  }
  SqliteStatement& bindNull(std::string_view name) { return bindNull(namedIndex(name)); }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps through the remaining rows, calling `row()` while each is ready; stops at an error.
  template <class F>
  OptionalError eachRow(F&& row) {
    for (;;) {
      auto ready = step();
      if (!ready) return ready.error();
      if (!*ready) return std::nullopt;
      row();
    }
  }
  // Runs the statement to its end (rows are skipped), then resets it.
  OptionalError run();
  // Back to the start, with no values bound.
  void reset();

  int columnCount() const;
  SqliteType type(int column) const;
  bool isNull(int column) const { return type(column) == SqliteType::Null; }
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string_view text(int column) const;
  std::span<const unsigned char> blob(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteStatement& bindInteger(int index, std::int64_t value);
  // The index of a named parameter; an unknown name is a bind error.
  int namedIndex(std::string_view name);
  SqliteStatement& checked(int rc, int index);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The first failed bind since the last reset, reported by step().
  OptionalError bindError_;
};

// The prepared statements of one connection, kept by SQL text for the next use. Bounded: past
// `capacity` texts the least recently used statement is finalized. Not thread-safe: use it under
// the connection's lock, and clear() it before the connection closes.
class SqliteStatementCache {
 public:
  // A statement lent out of the cache; reset (and unbound) when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    SqliteStatement& operator*() const { return *statement_; }
    SqliteStatement* operator->() const { return statement_; }

   private:
    friend class SqliteStatementCache;
    Lease(SqliteStatement* statement, bool* busy, std::unique_ptr<SqliteStatement> owned);
    SqliteStatement* statement_;
    bool* busy_;
    // A statement prepared for this lease only, when the cached one of the same text was out.
    std::unique_ptr<SqliteStatement> owned_;
  };

  explicit SqliteStatementCache(sqlite3* db, std::size_t capacity = 64)
      : db_(db), capacity_(capacity) {}
  SqliteStatementCache(const SqliteStatementCache&) = delete;
  SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

  // The statement of `sql`, ready to bind.
  Result<Lease> statement(std::string_view sql);
  std::size_t size() const { return entries_.size(); }
  // Finalizes every statement (none may be lent out).
  void clear();

 private:
  struct Entry {
    std::string sql;
    SqliteStatement statement;
    bool busy = false;
  };

  sqlite3* db_;
  std::size_t capacity_;
  // Most recently used first.
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace platform::store
