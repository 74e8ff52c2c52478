#pragma once

// The data layer's saved entries in SQLite: the table "datalayer" (ID, key, value, expires, and
// the columns path, kept and push) of Library/<databaseName>, with indexes on key, on expires and
// on push. Every
// operation runs on the store's serial operation queue, in the order asked, and opens the
// database, prepares the statements it uses, does its work and closes it again; nothing stays
// open between operations. The table is made, and a file of an earlier version brought up to this
// one (its columns added and filled, its indexes made, in one transaction), at the first open of
// each store; a file that is up to date is only read at open.
//
// Rows replay in the order saved, each until its own expiry: what a launch replays is what
// pushing every unexpired saved entry again, in order, gives. Saves are gathered as they come and
// written together: the saves asked while one batch is being written make the next batch, each
// written in one transaction, so that many saves cost few transactions. A batch is all or
// nothing: every statement of it runs through step(), which runs nothing once one failed, once
// the end gave up, or once SQLite ended the transaction itself (an interrupted or failed write
// rolls it back whole), and the batch then stops and is rolled back, leaving the file as it was.
//
// A save keeps of the rows stored only what the replay still needs. Rows of different top-level
// keys never touch each other in the model, so each top-level key is judged alone: the stored rows
// that a row written touches (its own keys, the keys above it, those below) and that last no
// longer than it go, a row written over the same keys taking the place of the first of them (the
// model's maps keep their key order), where replaying the key's rows at every time one of them
// expires gives what keeping them all gives (the next launch's replay exactly, later ones in value:
// a key saved again keeps its place); else a narrower set (only the rows of the same keys that
// the new value makes redundant), else none. So a value that changes shape (a map and a text, a
// map and a list, the same keys in another order) leaves no dead rows behind. Lists saved again
// with the same lifetime in one batch are merged into one row as the replay would merge them.
//
// Every save is a push of its own (the column push, rising); a file of an earlier version numbers
// each of its rows as a push. One limit of rows, maxNumStoredItems, holds when a push is written,
// kept and replayed, and so does maximumBytes: the entries of one push under one top-level key are
// kept or refused together (those that alone pass them are refused with a line naming the key,
// the others kept; a push whose remaining entries together still pass them is refused whole, with
// a line); expired rows are deleted before every batch; and after writing its rows a batch evicts
// whole pushes, the oldest first, until the rows and bytes stored are within the limits, saying
// which keys went (on stderr too: their values go before their lifetime). The pushes of its last
// save stay. What the table holds is counted once a launch (and again only after rows expired or
// were cleared) and kept up to date as rows are written and evicted: a save never counts the
// whole table. A
// load reads back, newest first, the unexpired rows within replayedRows and maximumBytes, drops
// (with a line) the rows past them, which are the oldest, and a row that passes them alone, and
// hands the rest over oldest first; the expired and dropped rows are deleted afterwards, or left
// for a later launch when the file cannot be written.
//
// Another program's hold on the file (a reader's transaction, a backup) is waited for: by a load
// for kLockWaitMilliseconds, then the load answers nothing with a line and the rows stay for the
// next launch, and the store writes nothing more (its saves and clears are given up with a line:
// nothing it did not read is written over); by a batch until abandonPendingOperations(), which
// says what was not saved. What another program cost is said once a store on stderr too
// (platform::HomeRefusal::say), naming the file and asking to close it. While
// saves wait to be written the store holds the app's background time ("the data layer's saves"),
// so that the end of a run waits for them within its allowance.
//
// Values are archived in a closed set of kinds (strings, numbers with their storage kind,
// TAGBoolean, lists, maps, the null marker, the absent-element marker, dates and data); bytes that
// do not decode to one of them contribute nothing to a load. Keys are bound as bytes, so the
// column's numeric affinity never rewrites a key that looks like a number ("1.0", "007").
//
// Failures are logged through TAGLog and end the operation quietly; a load that cannot read the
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
  void abandonPendingOperations(std::chrono::steady_clock::time_point until) override;

  // How long a load waits for another program's hold on the file.
  static constexpr int kLockWaitMilliseconds = 5000;
  // Tests only: runs before every step of a statement by any store, with the connection and the
  // statement; an answer other than SQLITE_OK stands for the step's own (the statement is then not
  // stepped). Process-wide; empty by default.
  using StepFault = std::function<int(sqlite3*, sqlite3_stmt*)>;
  static void setStepFault(StepFault fault);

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
  // The most rows a push may keep, the store keeps and a launch replays: maxNumStoredItems.
  std::uint64_t replayedRows() const { return maxNumStoredItems_; }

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
    std::int64_t push = 0;  // the file's number of its save, once written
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

  class Transaction;
  // What a load read: the entries, oldest first, and what is left to delete.
  struct Loaded {
    std::vector<TAGKeyValue> keyValues;
    std::vector<std::int64_t> dropped;
    bool expired = false;
    std::int64_t now = 0;
  };

  // Adds the save's entries to the batch, superseding what they make redundant in it.
  void gather(Batch& batch, std::vector<Pending> entries);
  void writeBatch(Batch& batch);
  // The statements of a batch inside its transaction; false at the first that fails.
  bool writeInTransaction(Batch& batch);
  // Deletes the stored rows of one top-level key that the batch's entries of it leave without
  // effect on any later replay, and places those entries (`places`); false when a statement
  // failed.
  // Where an entry is written: the stored row whose place it takes (and what that row kept), or
  // after every row (id 0).
  struct Place {
    std::int64_t id = 0;
    std::uint64_t replacedKept = 0;
  };
  bool writeHead(const Batch& batch, std::string_view head, const std::vector<std::size_t>& live,
                 double now, std::vector<Place>& places);
  Loaded loadSingleThreaded();
  // Deletes what the load left (expired rows, rows dropped); kept for a later launch when the file
  // cannot be written now.
  void deleteLeftOver(const Loaded& loaded);
  // Queues the operation (which keeps the store alive).
  void enqueue(std::function<void()> operation);
  // Queues the writing of the batch, unless it is queued already.
  void scheduleBatch();

  // The statements the operations share, in the order they are finalized.
  enum Statement {
    kDeleteOlderThan,
    kInsertAnEntry,
    kQueryOldestPushes,
    kQueryEntrySizes,
    kQueryEntry,
    kQueryStoredBytes,
    kQueryRowsOfHead,
    kQueryPathsBelow,
    kDeleteKey,
    kDeleteId,
    kUpdateEntry,
    kQueryLastPush,
    kStatementCount
  };

  // Starts an operation: no failure yet, and another program's hold waited for until `lockWait`.
  void beginOperation(std::chrono::steady_clock::time_point lockWait);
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
  // Whether the table is of this version: its columns, its indexes, every row's kept bytes.
  bool schemaCurrent();
  sqlite3_stmt* prepareSql(const std::string& sql, const char* description);
  // Prepares, steps and finalizes one statement; true when it ran to its end.
  bool runSql(const char* sql, const char* description);
  // Steps the statement for the operation running: SQLITE_ROW, SQLITE_DONE, or the failure, which
  // is kept (failure_) and answered to every later step of the operation without running it.
  int step(sqlite3_stmt* stmt);
  // Why the operation failed, for a line.
  std::string failureText() const;
  // The busy handler: waits a slice for another program's hold, unless the end gave up or the
  // operation's wait is over.
  static int waitForLock(void* store, int tries);
  // Deletes the expired rows; the stored totals are counted again once any went.
  bool deleteEntriesOlderThan(std::int64_t millis);
  // What the table holds, counted when not known.
  bool countTotals();
  // Deletes the oldest pushes, whole, older than the push `kept`, until the rows and their bytes
  // are within the store's limits; the line naming what went is kept for after the commit.
  bool makeRoom(std::int64_t kept);
  bool deleteEntries(const std::vector<std::int64_t>& ids);
  // Deletes the rows of the key and of the keys below it, as the data layer's model has them.
  bool deleteKeyAndBelow(std::string_view key);
  // Inserts the entry, or sets the row `id` to it when given.
  bool writeEntryToDatabase(const Pending& entry, std::int64_t expireTime, std::int64_t id = 0,
                            std::uint64_t replacedKept = 0);
  // The rows a load reads back, oldest first, within the store's rows and bytes, and those it
  // drops; false when the file could not be read.
  bool loadSerialized(Loaded& loaded,
                      std::vector<std::pair<TAGKeyAndSerialized, std::string>>& entries);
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
  // What the batch's eviction dropped, said once the batch is committed.
  std::string evictionLine_;
  // The operation running: its first failure (code), whether it is inside its transaction, and
  // until when it waits for another program's hold.
  std::optional<int> failure_;
  bool failedWhileAbandoned_ = false;
  std::string failureMessage_;
  bool inTransaction_ = false;
  std::chrono::steady_clock::time_point lockWaitUntil_{};
  // The wait ends at the run's deadline, before its own bound.
  bool lockWaitEndsWithTheRun_ = false;
  // Whether this store's load read the file: a store whose load could not read it writes
  // nothing, so that values it never saw are never written over (why, for the lines).
  enum class ReadState { kNotYet, kRead, kUnreadable };
  ReadState readState_ = ReadState::kNotYet;
  std::string unreadableWhy_;
  // Another program's hold on the file is told on stderr once a store.
  bool busyTold_ = false;
  // Logs the line, and tells it on stderr too when the failure was another program's hold.
  void reportFailure(const std::string& line);
};
