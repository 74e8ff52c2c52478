#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/store/SqliteStatement.h"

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

// The server's SQLite database, shared by its threads. Every value is bound, never spliced into
// SQL text. Changes go through one connection, one call at a time; reads outside a transaction
// run on read-only connections of their own (one per concurrent reader, kept for the next), so
// readers neither wait for each other nor for a writer (the database is in WAL mode). Each
// connection keeps its prepared statements for the next call with the same SQL text.
class SqliteDatabase {
 public:
  // Reads a row while it is the statement's current one.
  using Row = platform::store::SqliteStatement;

  static platform::Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs one or more statements without parameters (schema set-up).
  platform::OptionalError executeScript(const std::string& sql);
  // Runs one statement, calling `row` for each row it produces.
  platform::OptionalError each(const std::string& sql, const std::vector<SqlValue>& params,
                               const std::function<void(const Row&)>& row);
  // Runs one statement; answers the rows it produced.
  platform::Result<std::vector<SqlRow>> query(const std::string& sql,
                                              const std::vector<SqlValue>& params = {});
  // Runs one statement that produces no rows; answers the number of changed rows.
  platform::Result<std::int64_t> execute(const std::string& sql,
                                         const std::vector<SqlValue>& params = {});
  // Runs `work` inside a transaction; a failed step rolls everything back. Reads inside `work`
  // see its changes.
  platform::OptionalError transaction(const std::function<platform::OptionalError()>& work);
  // Runs one INSERT; answers the new row's id.
  platform::Result<std::int64_t> insert(const std::string& sql,
                                        const std::vector<SqlValue>& params = {});

  // Grows with every change made through this database (never through another connection).
  // A reader that saw generation g before reading has seen at least the changes up to g.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Connection;
  using ConnectionPtr = std::unique_ptr<Connection>;

  SqliteDatabase(std::string path, ConnectionPtr writer);
  platform::Result<ConnectionPtr> openReader();
  // Runs a statement on `connection` (the caller holds it alone).
  static platform::OptionalError run(Connection& connection, const std::string& sql,
                                     const std::vector<SqlValue>& params,
                                     const std::function<void(const Row&)>& row);
  // Runs a statement on the writer, then counts the change.
  platform::OptionalError write(const std::string& sql, const std::vector<SqlValue>& params,
                                const std::function<void(Connection&)>& after);
  bool writerIsMine() const { return writerOwner_.load() == std::this_thread::get_id(); }

  const std::string path_;
  // Guards the writer connection and its statements; held through a whole transaction.
  std::recursive_mutex writeMutex_;
  ConnectionPtr writer_;
  // The thread that holds writeMutex_ in a transaction, so that its reads use the writer.
  std::atomic<std::thread::id> writerOwner_;
  std::atomic<std::uint64_t> generation_{0};
  // Guards idleReaders_: read connections not in use right now.
  std::mutex readersMutex_;
  std::vector<ConnectionPtr> idleReaders_;
};

}  // namespace devserver
