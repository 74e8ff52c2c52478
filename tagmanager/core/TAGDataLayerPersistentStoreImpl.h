#pragma once

// The data layer's saved entries in SQLite: the table "datalayer" (ID, key, value, expires) of
// Library/<databaseName>. Every operation runs on the store's serial operation queue, in the order
// queued, and opens the database, prepares the statements it uses, does its work and closes it
// again; nothing stays open between operations. The table is looked for (and made) only when a
// statement cannot be prepared, as in a new file. Expired rows are deleted before every load and
// save; a save first evicts the oldest rows so that the rows already stored plus the new ones stay
// within maxNumStoredItems; a key may stand in several rows, and a load gives them in the order
// saved.
//
// What the store keeps is counted in bytes as it is kept: a row's key and archived value. A save
// that would take the rows past maximumBytes is refused with a log line (nothing stored is
// lost), and a load reads back, oldest first, no more rows than maxNumStoredItems (or the
// limits' lists.listedRows, if more) and no more bytes than maximumBytes (a file written under
// larger limits is read only that far; the rest stays until it expires).
//
// Values are archived in a closed set of kinds (strings, numbers with their storage kind,
// TAGBoolean, lists, maps, the null marker, dates and data); bytes that do not decode to one of
// them contribute nothing to a load. Keys are bound as bytes, so the column's numeric affinity
// never rewrites a key that looks like a number ("1.0", "007").
//
// Failures are logged through TAGLog and end the operation quietly; a load that cannot open the
// database answers an empty list.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Limits.h"
#include "tagmanager/core/TAGDataLayerPersistentStore.h"

struct sqlite3;
struct sqlite3_stmt;

// One entry as stored: its key and the archived value.
struct TAGKeyAndSerialized {
  std::string key;
  std::string serialized;
  // "KeyAndSerialized: key = <key> serialized hash = <hash of the bytes>".
  std::string description() const;
};

class TAGDataLayerPersistentStoreImpl
    : public TAGDataLayerPersistentStore,
      public std::enable_shared_from_this<TAGDataLayerPersistentStoreImpl> {
 public:
  static constexpr const char* kDefaultDatabaseName = "tagmanager.db";

  // The defaults and a queue of its own. Make stores with std::make_shared: queued operations keep
  // their store alive.
  TAGDataLayerPersistentStoreImpl();
  // The queue is made serial; nothing is opened yet.
  TAGDataLayerPersistentStoreImpl(
      std::string databaseName, std::uint32_t maxNumStoredItems,
      std::shared_ptr<platform::OperationQueue> operationQueue,
      std::uint64_t maximumBytes = platform::Limits::current().tagStores.dataLayerBytes);
  ~TAGDataLayerPersistentStoreImpl() override;

  // Archives the values on the calling thread, then queues the save.
  void saveKeyValues(const std::vector<TAGKeyValue>& keyValues,
                     std::uint64_t lifetimeInMillis) override;
  // The callback runs on the queue's thread.
  void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback) override;
  void clearKeysWithPrefix(const std::string& prefix) override;
  std::size_t keptBytes(const TAGMap& map) const override;
  std::uint64_t maximumBytes() const override { return maximumBytes_; }

  // The archived bytes of a value, or nothing for a value outside the closed set of kinds or
  // nested too deeply.
  static std::optional<std::string> serialize(const TAGObjectPtr& value);
  // The value of archived bytes, or nothing.
  static TAGObjectPtr unserialize(std::string_view bytes);
  // The length serialize() gives, counted without building it (saturating); for a value it
  // refuses, what it would have written up to the refusal at most.
  static std::size_t serializedBytes(const TAGObject& value);

  const std::string& databaseName() const { return databaseName_; }
  std::uint32_t maxNumStoredItems() const { return maxNumStoredItems_; }

 private:
  void saveSingleThreaded(const std::vector<TAGKeyAndSerialized>& entries,
                          std::uint64_t lifetimeInMillis);
  std::vector<TAGKeyValue> loadSingleThreaded();
  void clearKeysWithPrefixSingleThreaded(const std::string& prefix);

  // The statements the operations share, in the order they are finalized.
  enum Statement {
    kDeleteOlderThan,
    kInsertAnEntry,
    kQueryNumberEntries,
    kQueryEntryIds,
    kQueryEntrySizes,
    kQueryEntry,
    kQueryStoredBytes,
    kStatementCount
  };

  // Opens the database (creating the file when it is missing) and prepares the statements given;
  // false, closed and logged, when either fails.
  bool openDatabaseAndInitStatements(std::initializer_list<Statement> needed);
  // The shared statement, prepared on first use while the database is open; nullptr (logged)
  // when it cannot be.
  sqlite3_stmt* statement(Statement which);
  void closeDatabase();
  bool tablePresent();
  bool createTable();
  sqlite3_stmt* prepareSql(const std::string& sql, const char* description);
  // prepareSql for a statement over the table, making the table first when it is missing.
  sqlite3_stmt* prepareOverTable(const std::string& sql, const char* description);
  void deleteEntriesOlderThan(std::int64_t millis);
  void makeRoomForEntries(std::size_t count);
  std::uint32_t numStoredEntries();
  std::vector<std::int64_t> peekEntryIds(std::int64_t count);
  void deleteEntries(const std::vector<std::int64_t>& ids);
  void writeEntriesToDatabase(const std::vector<TAGKeyAndSerialized>& entries,
                              std::int64_t expireTime);
  // The rows a load reads back, oldest first, within the store's rows and bytes.
  std::vector<TAGKeyAndSerialized> loadSerialized();
  // The bytes the rows hold (keys and values).
  std::uint64_t storedBytes();
  std::string errorMessage() const;
  static double currentTimeInMilliseconds();

  const std::string databaseName_;
  const std::uint32_t maxNumStoredItems_;
  const std::uint64_t maximumBytes_;
  const std::shared_ptr<platform::OperationQueue> operationQueue_;

  // Touched only by the queued operations (and by the destructor, after the last of them).
  sqlite3* database_ = nullptr;
  std::array<sqlite3_stmt*, kStatementCount> statements_{};
};
