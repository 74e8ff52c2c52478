#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/store/DataModel.h"
#include "platform/store/LockWait.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ObjectID.h"
#include "platform/store/Predicate.h"

struct sqlite3;

namespace platform::store {

class SqliteStatement;
class SqliteStatementCache;

struct SortDescriptor {
  std::string key;
  bool ascending = true;
};

// The rows of an entity matching a predicate (null: all of them).
struct DisposableRows {
  std::string entityName;
  PredicatePtr predicate;
};

struct StoreOptions {
  // Bring an older file up to the declared model (add tables and columns; rebuild a table by
  // copy when columns went away or changed type). Off: a file of another model fails to open
  // with kPersistentStoreIncompatibleVersionHashError.
  bool automaticMigration = true;
  // Keep a write-ahead log (readers and the writer do not wait for each other; a commit needs no
  // sync). Off: a rollback journal, for a file read at every start and written rarely, which then
  // needs no log and index files made and removed around each use. A file another connection
  // keeps in its write-ahead log stays there.
  bool writeAheadLog = true;
  // How long a statement waits for a lock another connection holds (never past the run's
  // deadline, see LockWait.h); past it, opening fails with kPersistentStoreTimeoutError and other
  // calls with that code too.
  int lockWaitMilliseconds = 5000;
  // With writeAheadLog: the connection takes the file's lock at its first statement and keeps it
  // until it closes, and the log's index lives in its own memory instead of a shared "-shm" file.
  // A transaction then makes no lock calls. For a file no other connection opens meanwhile
  // (another gets kPersistentStoreTimeoutError once the wait has passed).
  bool exclusiveAccess = false;
  // Bytes per page (a power of two, 512 to 65536) of a file this open makes; 0 keeps SQLite's
  // default. A file that exists keeps its own. Small rows written one at a time want small
  // pages: a commit appends each page it changed, whole, to the log.
  int pageSize = 0;
  // The largest store file that is opened (0: any), and the most the store is let grow to: a
  // save that would take it further fails and leaves the store as it was, so what is written
  // always opens again. A larger file is refused as one that is not a store is, and left unread
  // when there are no disposable rows.
  std::uint64_t maximumFileBytes = 0;
  // Rows the store drops to keep within maximumFileBytes (copies of what can be had again). A save
  // that finds the store full is tried once more, in the same transaction, after deleting them
  // (but those it updates); a larger file is opened, its disposable rows deleted and the file
  // compacted, and refused only when it is still too large.
  std::vector<DisposableRows> disposableRows{};
  // The bytes free on the file system of the folder given, asked when a save finds no room, to
  // tell a full disk (which has less free than the store may still grow by) from the store's
  // own limit; nullopt when it cannot tell. Unset: the system's figure.
  std::function<std::optional<std::uint64_t>(const std::string& folder)> freeDiskBytes{};
};

// Makes the connection's next close leave a write-ahead log of at most `bytes` for the next open
// to read, instead of folding it into the file and removing it (two syncs, and the log and its
// index made again by the next writer); a longer log is folded in now.
void leaveShortWriteAheadLogAtClose(sqlite3* db, const std::string& path, std::size_t bytes);

// The most rows of one entity a save leaves stored: after its writes, in the same transaction,
// it deletes the rows beyond `keep` that come first by `key` (ascending, then by row id).
struct RowLimit {
  std::string entityName;
  std::string key;
  std::size_t keep = 0;
};

// What one save writes: all of it in one transaction, or nothing.
struct StoreChanges {
  std::vector<RowSnapshot> inserted;
  std::vector<RowSnapshot> updated;
  std::vector<ObjectIDPtr> deleted;
  std::optional<RowLimit> limit;
};

// A persistent store: one SQLite file (WAL journal), one table per entity with the row id
// column "zv_pk", one column per attribute and relationship. Values are always bound; table and
// column names come only from the validated model. Thread-safe: one connection behind a mutex.
class SqliteStore {
 public:
  static Result<std::shared_ptr<SqliteStore>> open(DataModel model, const std::string& path,
                                                   StoreOptions options = {});
  ~SqliteStore();
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  const DataModel& model() const { return *model_; }
  const std::shared_ptr<const DataModel>& sharedModel() const { return model_; }
  const std::string& path() const { return path_; }

  // Rows of an entity matching the predicate (null: all), sorted (then by row id), limited
  // (0: no limit) and offset. The predicate must have been validated against the entity.
  Result<std::vector<RowSnapshot>> fetch(const EntityDescription& entity,
                                         const Predicate* predicate,
                                         const std::vector<SortDescriptor>& sort = {},
                                         std::size_t limit = 0, std::size_t offset = 0);
  // The same rows handed to `each` one by one as they are read, none kept: a long list never
  // stands whole. `each` runs with the store locked and must not call into it.
  OptionalError fetchEach(const EntityDescription& entity, const Predicate* predicate,
                          const std::vector<SortDescriptor>& sort, std::size_t limit,
                          std::size_t offset, const std::function<void(RowSnapshot)>& each);
  Result<std::size_t> count(const EntityDescription& entity, const Predicate* predicate);
  // The bytes a binary or transformable attribute's stored values (as encoded) take in all rows
  // of the entity, read without loading the values.
  Result<std::uint64_t> storedBytes(const EntityDescription& entity, const std::string& attribute);
  // The stored row of a permanent id; nullopt when there is none.
  Result<std::optional<RowSnapshot>> fetchRow(const ObjectIDPtr& id);

  // Writes the changes in one transaction. Inserted rows get their permanent ids on success;
  // on failure the file and the ids stay as they were. Answers how many rows the changes' limit
  // removed. A store that would grow past its size limit drops its disposable rows for the
  // changes, or refuses them.
  Result<std::size_t> save(const StoreChanges& changes);

  ObjectIDPtr newTemporaryID(const std::string& entityName);
  // The one id object of a stored row.
  ObjectIDPtr objectIDForRow(const std::string& entityName, std::int64_t rowID);

  // Write transactions committed by save() since the store was opened.
  std::uint64_t committedSaveCount() const { return committedSaves_.load(); }

  // The id of a stored row from ObjectID::uriRepresentation(); null for temporary ids, other
  // entities or malformed text.
  ObjectIDPtr objectIDForURIRepresentation(std::string_view uri);

  // Closes the file; later calls fail with an error. `logLeft`: leave a write-ahead log up to
  // that many bytes long (leaveShortWriteAheadLogAtClose).
  void close(std::size_t logLeft = 0);

 private:
  SqliteStore(std::shared_ptr<const DataModel> model, std::string path, sqlite3* db,
              int lockWaitMilliseconds);
  OptionalError prepareSchema(bool automaticMigration);
  RowSnapshot readRow(const EntityDescription& entity, const SqliteStatement& statement);
  // count() with the lock held.
  Result<std::size_t> countLocked(const EntityDescription& entity, const Predicate* predicate);
  // After a save found no room (SQLITE_FULL): whether the disk lacked it rather than the store's
  // size limit. With the lock held.
  bool diskIsFull();
  // save() with the lock held; `full` tells whether it failed for want of room.
  Result<std::size_t> saveLocked(const StoreChanges& changes, bool dropDisposable, bool& full);
  // Inside a transaction: deletes the disposable rows but those of `kept` (row ids by entity).
  OptionalError dropDisposableRows(
      const std::map<std::string, std::unordered_set<std::int64_t>, std::less<>>& kept);
  // At open: sets the size limit and the rows dropped to keep within it, and brings a larger
  // store back under it.
  OptionalError keepWithin(std::uint64_t maximumBytes, std::vector<DisposableRows> disposable);
  // Inside a save's transaction: deletes the rows beyond the limit; answers how many went.
  Result<std::size_t> removeRowsBeyond(const RowLimit& limit);
  OptionalError checkOpen() const;

  // The texts of the statements that write one row or read it by id, made once per entity.
  struct EntitySQL {
    std::string insert;
    std::string update;               // attributes and relationships
    std::string updateRelationships;  // relationships only
    std::string remove;
    std::string selectRow;
  };
  // `entity` is one of model()'s own entities.
  const EntitySQL& sqlOf(const EntityDescription& entity) const;

  std::shared_ptr<const DataModel> model_;
  std::string path_;
  sqlite3* db_;
  LockWait lockWait_;
  // Guards db_ and statements_.
  std::mutex mutex_;
  // The connection's statements, kept for the next call with the same text.
  std::unique_ptr<SqliteStatementCache> statements_;
  // Per entity, in the model's order.
  std::vector<EntitySQL> sql_;
  // Guards ids_.
  std::mutex idMutex_;
  std::atomic<std::uint64_t> committedSaves_{0};
  // Set at open: see StoreOptions.
  std::uint64_t maximumBytes_ = 0;
  std::vector<DisposableRows> disposable_;
  std::function<std::optional<std::uint64_t>(const std::string&)> freeDiskBytes_;
  // Guarded by idMutex_: per entity, the id object handed out for each row (weak: an id nobody
  // holds any more is made again). Looked up by name without copying it.
  struct IDsByRow {
    std::unordered_map<std::int64_t, std::weak_ptr<ObjectID>> ids;
    // The size past which ids nobody holds are let go (then twice what is left).
    std::size_t sweepAt = 4096;
  };
  std::map<std::string, IDsByRow, std::less<>> ids_;
  // Keeps `id` as the id object of its row (idMutex_ held).
  static void rememberLocked(IDsByRow& rows, const ObjectIDPtr& id);
};

}  // namespace platform::store
