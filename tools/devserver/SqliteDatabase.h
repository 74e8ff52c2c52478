#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace devserver {

// A bound SQL value: null, integer, real or text (blobs are not needed here).
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One result row, column values in select order.
class SqlRow {
 public:
  explicit SqlRow(std::vector<SqlValue> values) : values_(std::move(values)) {}
  std::int64_t integer(std::size_t column) const;
  double real(std::size_t column) const;
  std::string text(std::size_t column) const;
  bool isNull(std::size_t column) const;

 private:
  std::vector<SqlValue> values_;
};

// A single SQLite connection. Every value is bound, never spliced into SQL text. All calls are
// serialised by an internal mutex, so one instance may be shared by the server's threads. Each
// statement is prepared once and kept for the next call with the same SQL text.
class SqliteDatabase {
 public:
  static platform::Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs one or more statements without parameters (schema set-up).
  platform::OptionalError executeScript(const std::string& sql);
  // Runs one statement; answers the rows it produced.
  platform::Result<std::vector<SqlRow>> query(const std::string& sql,
                                              const std::vector<SqlValue>& params = {});
  // Runs one statement that produces no rows; answers the number of changed rows.
  platform::Result<std::int64_t> execute(const std::string& sql,
                                         const std::vector<SqlValue>& params = {});
  // Runs `work` inside a transaction; a failed step rolls everything back.
  platform::OptionalError transaction(const std::function<platform::OptionalError()>& work);
  // Runs one INSERT; answers the new row's id.
  platform::Result<std::int64_t> insert(const std::string& sql,
                                        const std::vector<SqlValue>& params = {});

 private:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  platform::Error lastError(const std::string& what) const;
  platform::Result<std::vector<SqlRow>> run(const std::string& sql,
                                            const std::vector<SqlValue>& params,
                                            std::int64_t* changes);

  // The prepared statement of `sql`, reset and unbound; null after an error (see lastError).
  sqlite3_stmt* statement(const std::string& sql);

  sqlite3* db_;
  std::recursive_mutex mutex_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace devserver
