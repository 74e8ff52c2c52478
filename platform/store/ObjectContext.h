#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Result.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/Predicate.h"
#include "platform/store/SqliteStore.h"

namespace platform::store {

enum class ConcurrencyType {
  // Used on the thread of the caller; perform() runs inline.
  Confinement,
  // Owns a serial queue; perform() goes there.
  PrivateQueue,
  // Bound to the main queue.
  MainQueue,
};

struct FetchRequest {
  FetchRequest() = default;
  FetchRequest(std::string entityName, PredicatePtr predicate = nullptr,
               std::vector<SortDescriptor> sortDescriptors = {}, std::size_t fetchLimit = 0,
               std::size_t fetchOffset = 0)
      : entityName(std::move(entityName)),
        predicate(std::move(predicate)),
        sortDescriptors(std::move(sortDescriptors)),
        fetchLimit(fetchLimit),
        fetchOffset(fetchOffset) {}

  std::string entityName;
  PredicatePtr predicate;  // null: all objects
  std::vector<SortDescriptor> sortDescriptors;
  std::size_t fetchLimit = 0;  // 0: no limit
  std::size_t fetchOffset = 0;
  // Unsaved changes of this context and its parents count (insertions match, deletions drop).
  bool includesPendingChanges = true;
};

// Rows read from the store on any thread, for a context to take up without reading them again.
struct StoredRows {
  std::vector<RowSnapshot> rows;
  // The store's committed saves before the read: a later save may have changed the rows.
  std::uint64_t savesBefore = 0;
};

// (success, error): success with a null error, or failure with the error.
using SaveCompletion = std::function<void(bool success, OptionalError error)>;

// A scratch pad of objects over a store or over a parent context. Changes stay in the context
// until save(): a child's save pushes them into its parent, the root's save writes them to the
// store in one transaction. Fetches see the context's unsaved changes and its parents'.
//
// Threading: use a context and its objects on its queue (perform / performAndWait), a
// confinement context on one thread at a time. Debug builds check that a queue-based context's
// methods run on its queue (the main thread for a main-queue context); perform, performAndWait,
// the saves to the store and the accessors above them may be called from anywhere. A child reads
// and writes its parent under the parent's lock, so children on other queues need no hop.
class ObjectContext : public std::enable_shared_from_this<ObjectContext> {
 public:
  static std::shared_ptr<ObjectContext> create(ConcurrencyType type,
                                               std::shared_ptr<SqliteStore> store,
                                               std::string name = "store.context");
  static std::shared_ptr<ObjectContext> createChild(ConcurrencyType type,
                                                    std::shared_ptr<ObjectContext> parent,
                                                    std::string name = "store.child");
  ~ObjectContext();
  ObjectContext(const ObjectContext&) = delete;
  ObjectContext& operator=(const ObjectContext&) = delete;

  ConcurrencyType concurrencyType() const { return type_; }
  const std::string& name() const { return name_; }
  // The queue of a queue-based context; null for confinement.
  const QueuePtr& queue() const { return queue_; }
  const std::shared_ptr<ObjectContext>& parentContext() const { return parent_; }
  // The store under the root of this context's chain.
  const std::shared_ptr<SqliteStore>& persistentStore() const { return store_; }
  const DataModel& model() const { return store_->model(); }

  void perform(std::function<void()> block);
  void performAndWait(const std::function<void()>& block);

  // Inserted objects take the attribute defaults and a temporary id.
  Result<ManagedObjectPtr> insertNewObject(const std::string& entityName);
  // Marks for deletion (an object inserted here and not saved simply goes away). Objects of
  // another context are looked up here by id first.
  void deleteObject(const ManagedObjectPtr& object);

  Result<std::vector<ManagedObjectPtr>> executeFetchRequest(const FetchRequest& request);
  // The same objects handed to `visit` one by one, none kept here. While neither this context
  // nor a parent holds an unsaved change of the entity, the rows come from the store as they are
  // read, so a long list never stands whole as rows or objects; `visit` then runs with the store
  // locked and must not call into it (save, fetch, or fault in a relationship).
  OptionalError forEachObject(const FetchRequest& request,
                              const std::function<void(ManagedObjectPtr)>& visit);
  Result<std::size_t> countForFetchRequest(const FetchRequest& request);
  // This context's object for an id from any context of the store; null when the object does
  // not exist (deleted, or an unsaved insertion of another context).
  ManagedObjectPtr objectWithID(const ObjectIDPtr& id);

  // The stored rows matching the request, read on the calling thread from the store alone (no
  // context's unsaved changes count), to be taken up later by forEachObjectWithStoredRows().
  static Result<StoredRows> fetchStoredRows(const std::shared_ptr<SqliteStore>& store,
                                            const FetchRequest& request);
  // This context's objects for the rows, in their order, as objectWithID() answers each row's
  // id, handed to `take` one by one as each is made (none kept here); rows gone meanwhile are
  // left out. The rows are not read again unless the store saved since they were read. Each row
  // is let go once its object is made: a long list never stands whole as rows and objects, only
  // as what `take` makes of them.
  void forEachObjectWithStoredRows(StoredRows stored,
                                   const std::function<void(ManagedObjectPtr)>& take);

  bool hasChanges() const;
  std::vector<ManagedObjectPtr> insertedObjects() const;
  std::vector<ManagedObjectPtr> updatedObjects() const;
  std::vector<ManagedObjectPtr> deletedObjects() const;

  // Validates and pushes the changes one level up (parent or store). On failure nothing moved
  // and the changes stay here.
  OptionalError save();
  // As save() in a context on the store, and the store keeps at most `limit.keep` rows of the
  // limit's entity: the rows beyond it go in the same transaction (RowLimit). Answers how many
  // stored rows went; objects already made for them are left as a deletion by another connection
  // would leave them. With nothing to save, nothing is written or removed.
  Result<std::size_t> save(const RowLimit& limit);
  // As save(limit), with one more inserted row of the entity in the same transaction: it takes
  // the values given by attribute name (the others their defaults) and becomes an object only
  // when a fetch reads it. A row added and written at once, without the object and the change
  // tracking of insertNewObject(). A value that does not fit its attribute, a key that is none
  // or an entity with awakeFromInsert (which needs the object) fails before anything is written.
  Result<std::size_t> insertAndSave(const std::string& entityName, const ValueMap& values,
                                    const RowLimit& limit);
  // As save(), and the stored rows of these ids go in the same transaction: rows deleted
  // without objects made for them, so that many cost only their ids. An id of an object changed
  // here is left to that change; objects already made for the others are left as a deletion by
  // another connection would leave them.
  OptionalError saveDeleting(const std::vector<ObjectIDPtr>& rows);
  // Drops unsaved changes; updated objects take their stored values back.
  void rollback();
  // Forgets every object (they are detached) and every change.
  void reset();

  // Shorthands over fetches, as the app uses them.
  Result<ManagedObjectPtr> findFirst(const std::string& entityName,
                                     PredicatePtr predicate = nullptr,
                                     std::optional<SortDescriptor> sortedBy = std::nullopt);
  Result<std::vector<ManagedObjectPtr>> findAll(const std::string& entityName,
                                                PredicatePtr predicate = nullptr,
                                                std::vector<SortDescriptor> sortedBy = {});
  // Delete in this context; no save.
  OptionalError deleteAllMatching(const std::string& entityName, PredicatePtr predicate);
  OptionalError truncateAll(const std::string& entityName);

  // Saves this context and every parent up to the store, each on its own queue, and calls the
  // completion on the main queue. A save with nothing to write succeeds.
  void saveToPersistentStore(SaveCompletion completion);
  // The same, waiting; answers the first error.
  OptionalError saveToPersistentStoreAndWait();

 private:
  friend class ManagedObject;
  ObjectContext(ConcurrencyType type, std::string name, std::shared_ptr<SqliteStore> store,
                std::shared_ptr<ObjectContext> parent);

  struct Entry {
    ObjectIDPtr id;
    std::weak_ptr<ManagedObject> object;
  };

  void objectDidChange(const ManagedObjectPtr& object);
  ManagedObjectPtr registeredLocked(const ObjectID* id) const;
  ManagedObjectPtr materializeLocked(const EntityDescription& entity, RowSnapshot row);
  void registerLocked(const ManagedObjectPtr& object);
  // Changed objects still owned here, in the order they first changed.
  std::vector<ManagedObjectPtr> changedLocked() const;
  bool isChangedLocked(const ManagedObjectPtr& object) const;
  bool chainHasChanges(const EntityDescription& entity) const;
  // Unsorted rows matching the predicate as seen from this context.
  Result<std::vector<RowSnapshot>> visibleRows(const EntityDescription& entity,
                                               const Predicate* predicate) const;
  Result<std::vector<RowSnapshot>> matchingRows(const EntityDescription& entity,
                                                const FetchRequest& request) const;
  // The state of an object as this context sees it (its own changed object, else upwards; at
  // the store, `stored` when given, else the stored row). `stored` may be moved from.
  Result<std::optional<RowSnapshot>> snapshotForID(const ObjectIDPtr& id,
                                                   RowSnapshot* stored = nullptr) const;
  // At the store: `stored` when given (moved from), else the stored row.
  Result<std::optional<RowSnapshot>> storedSnapshot(const ObjectIDPtr& id,
                                                    RowSnapshot* stored) const;
  ManagedObjectPtr objectFor(const ObjectIDPtr& id, RowSnapshot* stored);
  Result<const EntityDescription*> entityNamed(const std::string& name) const;
  OptionalError applyChildChanges(const std::vector<RowSnapshot>& inserted,
                                  const std::vector<RowSnapshot>& updated,
                                  const std::vector<ObjectIDPtr>& deleted);
  // `added`: a row written as an insertion besides the changed objects (moved from);
  // `deleted`: stored rows deleted besides them.
  Result<std::size_t> saveChanges(const RowLimit* limit, RowSnapshot* added = nullptr,
                                  const std::vector<ObjectIDPtr>* deleted = nullptr);
  static void saveUpwards(std::shared_ptr<ObjectContext> context, SaveCompletion completion);
  // A queue-based context is used on its queue only.
  void checkQueue() const;

  ConcurrencyType type_;
  std::string name_;
  std::shared_ptr<SqliteStore> store_;
  std::shared_ptr<ObjectContext> parent_;
  QueuePtr queue_;

  // Guards registry_, changes_ and sweepAt_ (a child on another queue reaches them too).
  mutable std::mutex mutex_;
  std::unordered_map<const ObjectID*, Entry> registry_;
  std::vector<ManagedObjectPtr> changes_;
  std::size_t sweepAt_ = 1024;
};

using ObjectContextPtr = std::shared_ptr<ObjectContext>;

}  // namespace platform::store
