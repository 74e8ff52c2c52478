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
// A save replaces what it saves: the rows of a key, and of the keys below it, make way for the
// key's new row (a list merges first into the list the key holds, as the replay of those rows
// would merge it), so that repeated saves of one key keep one row and the replay gives what
// replaying every row saved would. Then the oldest rows make room, by rows as by bytes, for the
// save's own (a save larger than the store is refused with a log line, and nothing stored is
// lost). Bytes are counted one way for the limit and for the replay (rowBytes): what reading a
// row back and replaying it costs. A load reads back, newest first, no more rows than
// maxNumStoredItems (or the limits' lists.listedRows, if more) and no more bytes than
// maximumBytes, drops (with a line) the rows past them, which are the oldest, and a row that
// passes them alone, and hands the rest over oldest first.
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
#include <functional>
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
  // Waits until every operation queued so far has run (a save, a load, a deletion).
  void finishPendingOperations() override;

  // What a row costs to keep: the bytes of its key and archived value, and what replaying it
  // costs the data layer for each object and each key part (TAGDataLayer::kReplayedObjectBytes,
  // kReplayedKeyPartBytes). keptBytes() counts a map's entries the same way before they are
  // archived; saturates.
  static std::size_t rowBytes(std::string_view key, std::string_view serialized);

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
  // Queues the operation (which keeps the store alive).
  void enqueue(std::function<void()> operation);

  // The statements the operations share, in the order they are finalized.
  enum Statement {
    kDeleteOlderThan,
    kInsertAnEntry,
    kQueryEntryIds,
    kQueryEntrySizes,
    kQueryEntry,
    kQueryStoredBytes,
    kQueryRelated,
    kDeleteKey,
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
  // Deletes the oldest rows older than the row `firstNew` until the rows and their bytes are
  // within the store's limits.
  void makeRoomBefore(std::int64_t firstNew);
  void deleteEntries(const std::vector<std::int64_t>& ids);
  // Deletes the rows of the key and of the keys below it.
  void deleteKeyAndBelow(std::string_view key);
  // The row that saving the entry keeps, its list merged into the list the key holds; deletes the
  // rows it replaces.
  TAGKeyAndSerialized replacingEntriesOf(const TAGKeyAndSerialized& entry);
  bool writeEntryToDatabase(const TAGKeyAndSerialized& entry, std::int64_t expireTime);
  // The rows a load reads back, oldest first, within the store's rows and bytes; deletes those
  // past them.
  std::vector<TAGKeyAndSerialized> loadSerialized();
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
