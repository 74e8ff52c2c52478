#pragma once

// The data layer's saved entries in SQLite: the table "datalayer" (ID, key, value, expires, and
// the columns path and kept) of Library/<databaseName>, with indexes on key and on expires. Every
// operation runs on the store's serial operation queue, in the order asked, and opens the
// database, prepares the statements it uses, does its work and closes it again; nothing stays
// open between operations. The table is made, and a file of an earlier version brought up to this
// one (its columns added and filled, its indexes made, in one transaction), at the first open of
// each store.
//
// Rows replay in the order saved, each until its own expiry: what a launch replays is what
// pushing every unexpired saved entry again, in order, gives. Saves are gathered as they come and
// written together: the saves asked while one batch is being written make the next batch, each
// written in one transaction, so that many saves cost few transactions. Within a batch and against
// the rows stored, a save makes the rows it supersedes go only where the replay stays the same:
// the newest rows of the same top-level key (no other row of that key after them) that name the
// same keys in the same order, replaced by values that replace them whole (not lists or maps,
// which merge) and that last at least as long; lists saved again with the same lifetime in one
// batch are merged into one row as the replay would merge them. Rows of different top-level keys
// never touch each other in the model, so each top-level key is judged alone.
//
// Expired rows are deleted before every load and batch; a batch first evicts the oldest rows so
// that the rows and bytes already stored plus the batch's own stay within maxNumStoredItems and
// maximumBytes (the batch's own rows stay). What the table holds is counted once a launch (and
// again only after rows expired or were cleared) and kept up to date as rows are written and
// evicted: a save never counts the whole table. An entry that alone passes maximumBytes is
// refused with a line naming its key; the entries saved beside it are kept. A load reads back,
// newest first, no more rows than maxNumStoredItems (or the limits' lists.listedRows, if more) and
// no more bytes than maximumBytes, drops (with a line) the rows past them, which are the oldest,
// and a row that passes them alone, and hands the rest over oldest first.
//
// While saves wait to be written the store holds the app's background time ("the data layer's
// saves"), so that the end of a run waits for them within its allowance.
//
// Values are archived in a closed set of kinds (strings, numbers with their storage kind,
// TAGBoolean, lists, maps, the null marker, dates and data); bytes that do not decode to one of
// them contribute nothing to a load. Keys are bound as bytes, so the column's numeric affinity
// never rewrites a key that looks like a number ("1.0", "007").
//
// Failures are logged through TAGLog and end the operation quietly; a load that cannot open the
// database answers an empty list.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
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
  // Waits until every operation asked so far has run (a save, a load, a deletion).
  void finishPendingOperations() override;
  bool finishPendingOperations(std::chrono::steady_clock::time_point until) override;
  void abandonPendingOperations() override;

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
  // One entry waiting to be written: its row, the top-level key it falls under, the save it came
  // with, and whether a later save superseded it.
  struct Pending {
    TAGKeyAndSerialized row;
    std::string path;  // the archived keyPath, or empty
    std::string head;
    TAGObjectPtr value;
    std::uint64_t lifetimeInMillis = 0;
    std::uint64_t save = 0;
    char kind = 0;  // the archive's kind byte
    bool live = true;
  };
  // A batch: the entries and prefix deletions asked since the last one, in order.
  struct Batch {
    std::vector<Pending> entries;
    // Prefix deletions, each after the entries before it (entries.size() when asked).
    std::vector<std::pair<std::size_t, std::string>> clears;
    // The live entries of each top-level key, oldest first, since the last prefix deletion.
    std::map<std::string, std::vector<std::size_t>, std::less<>> heads;
    std::shared_ptr<void> backgroundTime;
  };
  struct Totals {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
  };

  // Adds the save's entries to the batch, superseding what they replace in it.
  void gather(Batch& batch, std::vector<Pending> entries);
  void writeBatch(Batch& batch);
  // Deletes the newest stored rows of the top-level key that the batch's first save of it
  // supersedes.
  void supersedeStored(const Batch& batch, const std::vector<std::size_t>& live);
  std::vector<TAGKeyValue> loadSingleThreaded();
  // Queues the operation (which keeps the store alive).
  void enqueue(std::function<void()> operation);
  // Queues the writing of the batch, unless it is queued already.
  void scheduleBatch();

  // The statements the operations share, in the order they are finalized.
  enum Statement {
    kDeleteOlderThan,
    kInsertAnEntry,
    kQueryEntryIds,
    kQueryEntrySizes,
    kQueryEntry,
    kQueryStoredBytes,
    kQueryNewestOfKey,
    kDeleteKey,
    kDeleteId,
    kStatementCount
  };

  // Opens the database (creating the file when it is missing, bringing its table up to date) and
  // prepares the statements given; false, closed and logged, when either fails.
  bool openDatabaseAndInitStatements(std::initializer_list<Statement> needed);
  // The shared statement, prepared on first use while the database is open; nullptr (logged)
  // when it cannot be.
  sqlite3_stmt* statement(Statement which);
  void closeDatabase();
  bool tablePresent();
  // Makes the table, or brings one of an earlier version up to date; false (logged) on failure.
  bool ensureSchema();
  sqlite3_stmt* prepareSql(const std::string& sql, const char* description);
  // Deletes the expired rows; the stored totals are counted again once any went.
  void deleteEntriesOlderThan(std::int64_t millis);
  // What the table holds, counted when not known.
  Totals& totals();
  // Deletes the oldest rows older than the row `firstNew` until the rows and their bytes are
  // within the store's limits.
  void makeRoomBefore(std::int64_t firstNew);
  void deleteEntries(const std::vector<std::int64_t>& ids);
  // Deletes the rows of the key and of the keys below it.
  void deleteKeyAndBelow(std::string_view key);
  bool writeEntryToDatabase(const Pending& entry, std::int64_t expireTime);
  // The rows a load reads back, oldest first, within the store's rows and bytes; deletes those
  // past them.
  std::vector<std::pair<TAGKeyAndSerialized, std::string>> loadSerialized();
  std::string errorMessage() const;
  static double currentTimeInMilliseconds();

  const std::string databaseName_;
  const std::uint32_t maxNumStoredItems_;
  const std::uint64_t maximumBytes_;
  const std::shared_ptr<platform::OperationQueue> operationQueue_;

  // Guards the batch being gathered and the count of operations not yet run.
  std::mutex pendingMutex_;
  std::condition_variable pendingDone_;
  Batch batch_;
  bool batchQueued_ = false;
  std::uint64_t nextSave_ = 0;
  std::size_t outstanding_ = 0;

  // Touched only by the queued operations (and by the destructor, after the last of them), but
  // for database_, which abandonPendingOperations() interrupts.
  sqlite3* database_ = nullptr;
  // Guards database_ against abandonPendingOperations(), which interrupts what runs on it.
  std::mutex databaseMutex_;
  std::atomic<bool> abandoned_{false};
  std::array<sqlite3_stmt*, kStatementCount> statements_{};
  bool schemaReady_ = false;
  std::optional<Totals> totals_;
};
