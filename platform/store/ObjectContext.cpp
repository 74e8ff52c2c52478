/*
 * Tracks the managed objects of one context, which sits on a SqliteStore or on a parent context,
 * and turns edits into saves. Fetches read rows, lay the chain's unsaved changes over them when
 * the request asks for it, and materialize each row as the one registered object for its id. Edits
 * set an object's state and list it in changes_; a save passes snapshots to the parent, or to the
 * store when there is no parent. mutex_ guards the registry and changes_, methods ending in Locked
 * expect it held, and a child's mutex is taken before its parent's.
 */
#include "platform/store/ObjectContext.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "platform/foundation/Check.h"
#include "platform/store/StoreError.h"

namespace platform::store {

std::shared_ptr<ObjectContext> ObjectContext::create(ConcurrencyType type,
                                                     std::shared_ptr<SqliteStore> store,
                                                     std::string name) {
  return std::shared_ptr<ObjectContext>(
      new ObjectContext(type, std::move(name), std::move(store), nullptr));
}

std::shared_ptr<ObjectContext> ObjectContext::createChild(ConcurrencyType type,
                                                          std::shared_ptr<ObjectContext> parent,
                                                          std::string name) {
  // Copied out first: the call below moves parent, and its arguments are evaluated in no fixed
  // order.
  auto store = parent->store_;
  return std::shared_ptr<ObjectContext>(
      new ObjectContext(type, std::move(name), std::move(store), std::move(parent)));
}

ObjectContext::ObjectContext(ConcurrencyType type, std::string name,
                             std::shared_ptr<SqliteStore> store,
                             std::shared_ptr<ObjectContext> parent)
    : type_(type), name_(std::move(name)), store_(std::move(store)), parent_(std::move(parent)) {
  if (type_ == ConcurrencyType::PrivateQueue) {
    queue_ = DispatchQueue::serial(name_);
    // Wait until the queue's loop runs: a serial queue dropped before its loop started can
    // miss the stop request and never be joined.
    queue_->sync([] {});
  }
  if (type_ == ConcurrencyType::MainQueue) queue_ = DispatchQueue::main();
}

ObjectContext::~ObjectContext() {
  // A serial queue cannot be torn down from its own thread: let another thread drop it.
  if (type_ == ConcurrencyType::PrivateQueue && queue_ && queue_->isCurrent()) {
    dispatchGlobal([queue = std::move(queue_)] {});
  }
}

// With a queue the block runs later on it; a context without one runs the block on the calling
// thread before returning.
void ObjectContext::perform(std::function<void()> block) {
  if (queue_) {
    queue_->async(std::move(block));
  } else {
    block();
  }
}

void ObjectContext::performAndWait(const std::function<void()>& block) {
  if (queue_) {
    queue_->sync(block);
  } else {
    block();
  }
}

// A context without a queue passes on any thread, so its callers must keep their calls from
// overlapping themselves.
void ObjectContext::checkQueue() const { ZV_DCHECK(!queue_ || queue_->isCurrent()); }

Result<const EntityDescription*> ObjectContext::entityNamed(const std::string& name) const {
  if (const auto* entity = model().entity(name)) return entity;
  return storeError(kInvalidFetchRequestError, "The model has no entity named \"" + name + "\"");
}

// The lookup goes by the address of the ObjectID, so an object is found only through the same
// ObjectID instance. The registry holds objects weakly: an entry whose object is gone gives null,
// as a missing entry does.
ManagedObjectPtr ObjectContext::registeredLocked(const ObjectID* id) const {
  auto it = registry_.find(id);
  return it == registry_.end() ? nullptr : it->second.object.lock();
}

void ObjectContext::registerLocked(const ManagedObjectPtr& object) {
  // The entry shares ownership of the id, which keeps the raw pointer used as its key valid even
  // after the object itself has gone.
  registry_[object->objectID().get()] = Entry{object->objectID(), object};
  if (registry_.size() > sweepAt_) {
    std::erase_if(registry_, [](const auto& item) { return item.second.object.expired(); });
    // Dead entries are swept only when the registry outgrows the mark, and the mark then moves to
    // twice the survivors, so the cost spreads over many registrations. With 3000 survivors the
    // next sweep comes past 6000 entries; with 400 it comes past 1024.
    sweepAt_ = std::max<std::size_t>(1024, registry_.size() * 2);
  }
}

// Keeps one object per id in this context: a registered object is refreshed and returned, and a
// new one is made only when none is alive. The caller must hold mutex_ across the call, or two
// threads could each make an object for the same row.
ManagedObjectPtr ObjectContext::materializeLocked(const EntityDescription& entity,
                                                  RowSnapshot row) {
  if (auto object = registeredLocked(row.id.get())) {
    // An object with unsaved changes keeps them, and the fetched row is dropped.
    if (!object->hasChanges()) object->assign(std::move(row));
    return object;
  }
  auto object =
      std::make_shared<ManagedObject>(store_->sharedModel(), &entity, row.id, weak_from_this());
  object->assign(std::move(row));
  registerLocked(object);
  return object;
}

// changes_ can hold leftovers, such as an object inserted and then deleted before a save. Checking
// both the state and the registration filters them out, so removals need not search the list.
bool ObjectContext::isChangedLocked(const ManagedObjectPtr& object) const {
  return object->hasChanges() && registeredLocked(object->objectID().get()) == object;
}

std::vector<ManagedObjectPtr> ObjectContext::changedLocked() const {
  std::vector<ManagedObjectPtr> changed;
  for (const auto& object : changes_)
    if (isChangedLocked(object)) changed.push_back(object);
  return changed;
}

void ObjectContext::objectDidChange(const ManagedObjectPtr& object) {
  std::lock_guard lock(mutex_);
  // Only the first edit after a clean state lists the object. Later edits find it Updated, and a
  // new object stays Inserted however often it is edited.
  if (object->state() != ManagedObject::State::Clean) return;
  if (registeredLocked(object->objectID().get()) != object) return;
  object->setState(ManagedObject::State::Updated);
  changes_.push_back(object);
}

Result<ManagedObjectPtr> ObjectContext::insertNewObject(const std::string& entityName) {
  checkQueue();
  const auto* entity = model().entity(entityName);
  if (!entity) {
    return storeError(kCoreDataError, "The model has no entity named \"" + entityName + "\"");
  }
  RowSnapshot row{store_->newTemporaryID(entityName), {}, {}};
  for (const auto& attribute : entity->attributes()) {
    // A default that cannot be coerced becomes a null Value instead of failing the insert. One
    // value is pushed per attribute in every case, since attributes are addressed by column index.
    auto value = coerceAttributeValue(attribute, attribute.defaultValue);
    row.attributes.push_back(value ? std::move(value.value()) : Value());
  }
  row.relationships.resize(entity->relationships().size());
  auto object =
      std::make_shared<ManagedObject>(store_->sharedModel(), entity, row.id, weak_from_this());
  object->assign(std::move(row));
  object->setState(ManagedObject::State::Inserted);
  {
    std::lock_guard lock(mutex_);
    registerLocked(object);
    changes_.push_back(object);
  }
  // The hook runs after the mutex is released, so it can call back into this context, and after
  // registration, so the object is already a pending insertion.
  if (entity->awakeFromInsert) entity->awakeFromInsert(*object);
  return object;
}

void ObjectContext::deleteObject(const ManagedObjectPtr& object) {
  checkQueue();
  if (!object) return;
  // An object from another context is swapped for this context's own object with the same id,
  // since only objects registered here can be marked.
  ManagedObjectPtr own =
      object->managedObjectContext().get() == this ? object : objectWithID(object->objectID());
  if (!own) return;
  std::lock_guard lock(mutex_);
  if (registeredLocked(own->objectID().get()) != own) return;
  switch (own->state()) {
    case ManagedObject::State::Inserted:
      // The insertion was still pending here, so there is nothing to delete further down: the
      // object is simply forgotten. Its entry stays in changes_ until the list is cleared, and
      // isChangedLocked skips it.
      own->setState(ManagedObject::State::Clean);
      registry_.erase(own->objectID().get());
      own->detach();
      break;
    case ManagedObject::State::Clean:
      own->setState(ManagedObject::State::Deleted);
      changes_.push_back(own);
      break;
    case ManagedObject::State::Updated:
      // Already listed in changes_ since its first edit, so adding it again would make a save
      // handle it twice.
      own->setState(ManagedObject::State::Deleted);
      break;
    case ManagedObject::State::Deleted:
      break;
  }
}

// Tells whether a fetch must merge rows in memory. Each context's mutex is held only while its own
// list is read, and ancestors count too because their unsaved changes are visible from here.
bool ObjectContext::chainHasChanges(const EntityDescription& entity) const {
  for (const ObjectContext* context = this; context; context = context->parent_.get()) {
    std::lock_guard lock(context->mutex_);
    for (const auto& object : context->changes_) {
      if (&object->entity() == &entity && object->hasChanges()) return true;
    }
  }
  return false;
}

// Builds the rows from the bottom up: the store's matches first, then each context from the root
// down to this one replaces the rows it has changed. The result is unsorted and has no limit or
// offset applied; matchingRows does that.
Result<std::vector<RowSnapshot>> ObjectContext::visibleRows(const EntityDescription& entity,
                                                            const Predicate* predicate) const {
  auto base = parent_ ? parent_->visibleRows(entity, predicate) : store_->fetch(entity, predicate);
  if (!base) return base;
  std::lock_guard lock(mutex_);
  std::unordered_set<const ObjectID*> changedIDs;
  std::vector<RowSnapshot> rows;
  auto changed = changedLocked();
  for (const auto& object : changed) {
    if (&object->entity() != &entity) continue;
    // Recorded before the deleted and predicate tests, so the older version of a changed row is
    // always hidden. A row that matched below but was edited here to no longer match must vanish,
    // not show its old values.
    changedIDs.insert(object->objectID().get());
    if (object->isDeleted()) continue;
    if (!predicate || object->matches(*predicate)) rows.push_back(object->snapshot());
  }
  std::vector<RowSnapshot> result;
  result.reserve(base->size() + rows.size());
  for (auto& row : base.value()) {
    if (!changedIDs.count(row.id.get())) result.push_back(std::move(row));
  }
  for (auto& row : rows) result.push_back(std::move(row));
  return result;
}

Result<std::vector<RowSnapshot>> ObjectContext::matchingRows(const EntityDescription& entity,
                                                             const FetchRequest& request) const {
  const Predicate* predicate = request.predicate.get();
  // With nothing pending for the entity, or when the request leaves pending changes out, the store
  // does the filtering, sorting and limiting itself.
  if (!request.includesPendingChanges || !chainHasChanges(entity)) {
    return store_->fetch(entity, predicate, request.sortDescriptors, request.fetchLimit,
                         request.fetchOffset);
  }
  // Sorting, offset and limit must wait until the changes are merged: a limit applied in the store
  // could leave out a row that moves up once a pending deletion is taken away.
  auto rows = visibleRows(entity, predicate);
  if (!rows) return rows;
  std::vector<int> columns;
  for (const auto& sort : request.sortDescriptors)
    columns.push_back(entity.attributeIndex(sort.key));
  auto order = [](const RowSnapshot& row) {
    auto rowID = row.id->rowID();
    // Ties are settled by row id. A row whose id is 0 gets the largest possible number and so
    // sorts after the numbered ones, and such rows keep their order by sequence.
    return std::make_pair(rowID ? rowID : std::numeric_limits<std::int64_t>::max(),
                          row.id->sequence());
  };
  std::stable_sort(rows->begin(), rows->end(), [&](const RowSnapshot& a, const RowSnapshot& b) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto column = static_cast<std::size_t>(columns[i]);
      int c = compareStoredValues(a.attributes[column], b.attributes[column]);
      if (c != 0) return request.sortDescriptors[i].ascending ? c < 0 : c > 0;
    }
    return order(a) < order(b);
  });
  auto& list = rows.value();
  // The offset is capped at the list's size, so one past the end gives an empty list. With 12
  // rows, an offset of 5 and a limit of 10, 7 rows remain. A limit of 0 means no limit.
  std::size_t offset = std::min(request.fetchOffset, list.size());
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(offset));
  if (request.fetchLimit && list.size() > request.fetchLimit) list.resize(request.fetchLimit);
  return rows;
}

namespace {

OptionalError validateRequest(const EntityDescription& entity, const FetchRequest& request) {
  if (request.predicate) {
    if (auto error = request.predicate->validate(entity)) return error;
  }
  for (const auto& sort : request.sortDescriptors) {
    if (!entity.attribute(sort.key)) {
      return storeError(kInvalidFetchRequestError,
                        "Cannot sort " + entity.name() + " by \"" + sort.key + "\"");
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<ManagedObjectPtr>> ObjectContext::executeFetchRequest(
    const FetchRequest& request) {
  checkQueue();
  auto entity = entityNamed(request.entityName);
  if (!entity) return entity.error();
  if (auto error = validateRequest(**entity, request)) return *error;
  // Fetched before the mutex is taken, because visibleRows and chainHasChanges lock it themselves.
  auto rows = matchingRows(**entity, request);
  if (!rows) return rows.error();
  std::vector<ManagedObjectPtr> objects;
  objects.reserve(rows->size());
  std::lock_guard lock(mutex_);
  // Each row moves into its object: a long list is not held as rows and objects at once.
  for (auto& row : rows.value()) objects.push_back(materializeLocked(**entity, std::move(row)));
  return objects;
}

// Visits objects one at a time straight from the store when no change is pending, so a long result
// is never held whole. With pending changes the merge needs the full list, and it falls back to
// executeFetchRequest.
OptionalError ObjectContext::forEachObject(const FetchRequest& request,
                                           const std::function<void(ManagedObjectPtr)>& visit) {
  checkQueue();
  auto entity = entityNamed(request.entityName);
  if (!entity) return entity.error();
  if (auto error = validateRequest(**entity, request)) return *error;
  if (request.includesPendingChanges && chainHasChanges(**entity)) {
    auto objects = executeFetchRequest(request);
    if (!objects) return objects.error();
    for (auto& object : *objects) visit(std::move(object));
    return std::nullopt;
  }
  return store_->fetchEach(**entity, request.predicate.get(), request.sortDescriptors,
                           request.fetchLimit, request.fetchOffset, [&](RowSnapshot row) {
                             ManagedObjectPtr object;
                             {
                               std::lock_guard lock(mutex_);
                               object = materializeLocked(**entity, std::move(row));
                             }
                             // Called with the mutex released, so the visitor can use the objects
                             // and this context.
                             visit(std::move(object));
                           });
}

Result<std::size_t> ObjectContext::countForFetchRequest(const FetchRequest& request) {
  checkQueue();
  auto entity = entityNamed(request.entityName);
  if (!entity) return entity.error();
  if (auto error = validateRequest(**entity, request)) return *error;
  std::size_t count = 0;
  if (!request.includesPendingChanges || !chainHasChanges(**entity)) {
    auto stored = store_->count(**entity, request.predicate.get());
    if (!stored) return stored.error();
    count = *stored;
  } else {
    auto rows = visibleRows(**entity, request.predicate.get());
    if (!rows) return rows.error();
    count = rows->size();
  }
  // Applies the offset and limit to the total as a fetch would. For 12 matches, an offset of 5 and
  // a limit of 10 give 7, and an offset of 20 gives 0, where a plain unsigned subtraction would
  // wrap around.
  count = count > request.fetchOffset ? count - request.fetchOffset : 0;
  if (request.fetchLimit) count = std::min(count, request.fetchLimit);
  return count;
}

// Finds the row as this context sees it, going from its own changes through the parents to the
// store. An empty optional inside a successful result means the row is deleted or absent; an error
// means the lookup itself failed.
Result<std::optional<RowSnapshot>> ObjectContext::snapshotForID(const ObjectIDPtr& id,
                                                                RowSnapshot* stored) const {
  {
    std::lock_guard lock(mutex_);
    if (auto object = registeredLocked(id.get()); object && object->hasChanges()) {
      if (object->isDeleted()) return std::optional<RowSnapshot>();
      return std::optional<RowSnapshot>(object->snapshot());
    }
  }
  return parent_ ? parent_->snapshotForID(id, stored) : storedSnapshot(id, stored);
}

Result<std::optional<RowSnapshot>> ObjectContext::storedSnapshot(const ObjectIDPtr& id,
                                                                 RowSnapshot* stored) const {
  // A row the caller has already read stands in for the query and is moved out, so it serves for
  // one lookup only.
  if (stored) return std::optional<RowSnapshot>(std::move(*stored));
  return store_->fetchRow(id);
}

ManagedObjectPtr ObjectContext::objectFor(const ObjectIDPtr& id, RowSnapshot* stored) {
  if (!id) return nullptr;
  {
    std::lock_guard lock(mutex_);
    // A registered object is returned as it is, without a new read, even when it is marked
    // deleted.
    if (auto object = registeredLocked(id.get())) return object;
  }
  const auto* entity = model().entity(id->entityName());
  if (!entity) return nullptr;
  auto row = parent_ ? parent_->snapshotForID(id, stored) : storedSnapshot(id, stored);
  if (!row || !row->has_value()) return nullptr;
  std::lock_guard lock(mutex_);
  // The mutex was free during the row lookup, so another thread may have registered the id
  // meanwhile; materializeLocked looks again and reuses that object.
  return materializeLocked(*entity, std::move(**row));
}

ManagedObjectPtr ObjectContext::objectWithID(const ObjectIDPtr& id) {
  checkQueue();
  return objectFor(id, nullptr);
}

// Works on the store alone and touches no context, so it needs no context queue. The rows are
// later turned into objects by forEachObjectWithStoredRows.
Result<StoredRows> ObjectContext::fetchStoredRows(const std::shared_ptr<SqliteStore>& store,
                                                  const FetchRequest& request) {
  const auto* entity = store->model().entity(request.entityName);
  if (!entity) {
    return storeError(kInvalidFetchRequestError,
                      "The model has no entity named \"" + request.entityName + "\"");
  }
  if (auto error = validateRequest(*entity, request)) return *error;
  StoredRows stored;
  // Read before the fetch on purpose: a save committed during the fetch then makes the counts
  // differ and the rows count as outdated. Read afterwards, it could pass old rows off as current.
  stored.savesBefore = store->committedSaveCount();
  auto rows = store->fetch(*entity, request.predicate.get(), request.sortDescriptors,
                           request.fetchLimit, request.fetchOffset);
  if (!rows) return rows.error();
  stored.rows = std::move(rows.value());
  return stored;
}

void ObjectContext::forEachObjectWithStoredRows(StoredRows stored,
                                                const std::function<void(ManagedObjectPtr)>& take) {
  checkQueue();
  // If a save was committed since the rows were read, only their ids are used and each row is
  // looked up again; rows that no longer exist are skipped.
  const bool current = store_->committedSaveCount() == stored.savesBefore;
  for (auto& row : stored.rows) {
    auto object = objectFor(row.id, current ? &row : nullptr);
    // Frees the row's values before the next one is handled, even when a registered object made
    // them unnecessary.
    row = RowSnapshot();
    if (object) take(std::move(object));
  }
}

bool ObjectContext::hasChanges() const {
  checkQueue();
  std::lock_guard lock(mutex_);
  return std::any_of(changes_.begin(), changes_.end(),
                     [this](const auto& object) { return isChangedLocked(object); });
}

namespace {

std::vector<ManagedObjectPtr> withState(std::vector<ManagedObjectPtr> objects,
                                        ManagedObject::State state) {
  std::erase_if(objects, [&](const auto& object) { return object->state() != state; });
  return objects;
}

}  // namespace

std::vector<ManagedObjectPtr> ObjectContext::insertedObjects() const {
  checkQueue();
  std::lock_guard lock(mutex_);
  return withState(changedLocked(), ManagedObject::State::Inserted);
}

std::vector<ManagedObjectPtr> ObjectContext::updatedObjects() const {
  checkQueue();
  std::lock_guard lock(mutex_);
  return withState(changedLocked(), ManagedObject::State::Updated);
}

std::vector<ManagedObjectPtr> ObjectContext::deletedObjects() const {
  checkQueue();
  std::lock_guard lock(mutex_);
  return withState(changedLocked(), ManagedObject::State::Deleted);
}

OptionalError ObjectContext::save() {
  auto saved = saveChanges(nullptr);
  if (!saved) return saved.error();
  return std::nullopt;
}

// Deletes rows by id without loading objects for them, in the same save as this context's pending
// changes.
OptionalError ObjectContext::saveDeleting(const std::vector<ObjectIDPtr>& rows) {
  auto saved = saveChanges(nullptr, nullptr, &rows);
  if (!saved) return saved.error();
  return std::nullopt;
}

Result<std::size_t> ObjectContext::save(const RowLimit& limit) {
  // The limit travels with the changes handed to the store, while a child passes its changes to
  // its parent, which takes no limit.
  if (parent_) return storeError(kCoreDataError, "A row limit is kept by a context on the store");
  return saveChanges(&limit);
}

// Adds one row without creating a managed object for it, checking everything before the save
// starts. Changes already pending in this context are written in the same save.
Result<std::size_t> ObjectContext::insertAndSave(const std::string& entityName,
                                                 const ValueMap& values, const RowLimit& limit) {
  if (parent_) return storeError(kCoreDataError, "A row limit is kept by a context on the store");
  auto entity = entityNamed(entityName);
  if (!entity) return entity.error();
  // That hook needs a live object to work on, and none is made here.
  if ((*entity)->awakeFromInsert)
    return storeError(kCoreDataError, (*entity)->name() + " sets up its new objects: insert one");
  for (const auto& [key, value] : values) {
    if ((*entity)->attributeIndex(key) < 0)
      return storeError(kValidationError,
                        "\"" + key + "\" is not an attribute of " + (*entity)->name());
  }
  RowSnapshot row{store_->newTemporaryID(entityName), {}, {}};
  row.attributes.reserve((*entity)->attributes().size());
  for (const auto& attribute : (*entity)->attributes()) {
    const Value* given = values.find(attribute.name);
    auto value = coerceAttributeValue(attribute, given ? *given : attribute.defaultValue);
    // A given value that does not fit is an error, while a default that does not fit becomes null,
    // as in insertNewObject.
    if (!value && given) return value.error();
    row.attributes.push_back(value ? std::move(value.value()) : Value());
  }
  row.relationships.resize((*entity)->relationships().size());
  if (auto error = validateRow(**entity, row.attributes, row.relationships)) return *error;
  return saveChanges(&limit, &row);
}

// Gathers the changes, hands them on, and only then updates this context. Every error return comes
// before the states, registry_ and changes_ are altered, so the pending changes survive a failed
// save and can be saved again. The result is the count the store reports, or 0 when a parent took
// the changes.
Result<std::size_t> ObjectContext::saveChanges(const RowLimit* limit, RowSnapshot* added,
                                               const std::vector<ObjectIDPtr>* deleted) {
  checkQueue();
  std::lock_guard lock(mutex_);
  auto changed = changedLocked();
  // The rows deleted by id alone: those of objects changed here go with their objects.
  std::vector<ObjectIDPtr> byID;
  if (deleted) {
    for (const auto& id : *deleted) {
      auto object = id ? registeredLocked(id.get()) : nullptr;
      // Null ids are ignored, and so are temporary ones, which belong to no stored row.
      if (id && !id->isTemporaryID() && !(object && object->hasChanges())) byID.push_back(id);
    }
  }
  if (changed.empty() && !added && byID.empty()) {
    // What is left in the list are leftovers that no longer count as changes, so they can go.
    changes_.clear();
    return 0;
  }
  StoreChanges changes;
  for (const auto& object : changed) {
    if (object->isDeleted()) {
      changes.deleted.push_back(object->objectID());
      continue;
    }
    if (auto error = object->validateForInsert()) return *error;
    (object->isInserted() ? changes.inserted : changes.updated).push_back(object->snapshot());
  }
  changes.deleted.insert(changes.deleted.end(), byID.begin(), byID.end());
  // Written last, as the latest insertion.
  if (added) changes.inserted.push_back(std::move(*added));
  if (limit) changes.limit = *limit;
  std::size_t removed = 0;
  if (parent_) {
    // This only moves the changes into the parent's memory, where they become its own pending
    // changes; they reach the store once the contexts above are saved too.
    if (auto error = parent_->applyChildChanges(changes.inserted, changes.updated, changes.deleted))
      return *error;
  } else {
    auto saved = store_->save(changes);
    if (!saved) return saved.error();
    removed = *saved;
  }
  for (const auto& object : changed) {
    if (object->isDeleted()) {
      registry_.erase(object->objectID().get());
      object->detach();
    }
    object->setState(ManagedObject::State::Clean);
  }
  for (const auto& id : byID) {
    // An object loaded for a row deleted by id is detached, so that it does not live on as a
    // registered object without a row.
    if (auto object = registeredLocked(id.get())) object->detach();
    registry_.erase(id.get());
  }
  changes_.clear();
  return removed;
}

// Takes over a child's save as pending changes of this context. It runs on the child's queue while
// the child's mutex is held, so it relies on mutex_ and makes no queue check.
OptionalError ObjectContext::applyChildChanges(const std::vector<RowSnapshot>& inserted,
                                               const std::vector<RowSnapshot>& updated,
                                               const std::vector<ObjectIDPtr>& deleted) {
  std::lock_guard lock(mutex_);
  // Find every updated object first, so a failure leaves this context untouched.
  std::vector<ManagedObjectPtr> targets;
  for (const auto& row : updated) {
    auto object = registeredLocked(row.id.get());
    if (!object) {
      const auto* entity = model().entity(row.id->entityName());
      auto stored = parent_ ? parent_->snapshotForID(row.id) : store_->fetchRow(row.id);
      if (!stored) return stored.error();
      if (entity && stored->has_value()) object = materializeLocked(*entity, std::move(**stored));
    }
    if (!object || object->isDeleted()) {
      return storeError(kPersistentStoreSaveError,
                        "The object " + row.id->uriRepresentation() + " no longer exists");
    }
    targets.push_back(object);
  }
  for (const auto& row : inserted) {
    const auto* entity = model().entity(row.id->entityName());
    auto object =
        std::make_shared<ManagedObject>(store_->sharedModel(), entity, row.id, weak_from_this());
    object->assign(row);
    object->setState(ManagedObject::State::Inserted);
    registerLocked(object);
    changes_.push_back(object);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    targets[i]->assign(updated[i]);
    // Only a clean object changes state. One still Inserted here takes the new values but must
    // stay Inserted, since the store has no row to update yet.
    if (targets[i]->state() == ManagedObject::State::Clean) {
      targets[i]->setState(ManagedObject::State::Updated);
      changes_.push_back(targets[i]);
    }
  }
  for (const auto& id : deleted) {
    auto object = registeredLocked(id.get());
    if (!object) {
      const auto* entity = model().entity(id->entityName());
      auto stored = parent_ ? parent_->snapshotForID(id) : store_->fetchRow(id);
      // The row is loaded even though it is going away, because a pending deletion is kept as an
      // object in the Deleted state.
      if (entity && stored && stored->has_value())
        object = materializeLocked(*entity, std::move(**stored));
    }
    if (!object) continue;
    switch (object->state()) {
      case ManagedObject::State::Inserted:
        object->setState(ManagedObject::State::Clean);
        registry_.erase(id.get());
        object->detach();
        break;
      case ManagedObject::State::Clean:
        object->setState(ManagedObject::State::Deleted);
        changes_.push_back(object);
        break;
      case ManagedObject::State::Updated:
        object->setState(ManagedObject::State::Deleted);
        break;
      case ManagedObject::State::Deleted:
        break;
    }
  }
  return std::nullopt;
}

// Returns each changed object to the version below this context: the parent's view, including its
// unsaved changes, or the stored row. Deleted objects come back clean the same way.
void ObjectContext::rollback() {
  checkQueue();
  std::lock_guard lock(mutex_);
  for (const auto& object : changedLocked()) {
    std::optional<RowSnapshot> stored;
    if (!object->isInserted()) {
      auto row = parent_ ? parent_->snapshotForID(object->objectID())
                         : store_->fetchRow(object->objectID());
      if (row) stored = std::move(row.value());
    }
    object->setState(ManagedObject::State::Clean);
    if (stored) {
      object->assign(std::move(*stored));
    } else {
      // Reached for insertions and for objects whose row could not be obtained: with nothing to
      // return to, they leave the context.
      registry_.erase(object->objectID().get());
      object->detach();
    }
  }
  changes_.clear();
}

// Drops all unsaved changes and detaches every live object, so objects that callers still hold no
// longer belong to this context.
void ObjectContext::reset() {
  checkQueue();
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : registry_) {
    if (auto object = entry.object.lock()) {
      object->setState(ManagedObject::State::Clean);
      object->detach();
    }
  }
  registry_.clear();
  changes_.clear();
}

Result<ManagedObjectPtr> ObjectContext::findFirst(const std::string& entityName,
                                                  PredicatePtr predicate,
                                                  std::optional<SortDescriptor> sortedBy) {
  FetchRequest request(entityName, std::move(predicate), {}, 1);
  if (sortedBy) request.sortDescriptors.push_back(*sortedBy);
  auto objects = executeFetchRequest(request);
  if (!objects) return objects.error();
  // No match is a success holding a null pointer, so callers must check the pointer as well as the
  // error.
  return objects->empty() ? ManagedObjectPtr() : objects->front();
}

Result<std::vector<ManagedObjectPtr>> ObjectContext::findAll(const std::string& entityName,
                                                             PredicatePtr predicate,
                                                             std::vector<SortDescriptor> sortedBy) {
  return executeFetchRequest(FetchRequest(entityName, std::move(predicate), std::move(sortedBy)));
}

// Loads the matches and marks them deleted one by one; the rows leave the store only with a later
// save.
OptionalError ObjectContext::deleteAllMatching(const std::string& entityName,
                                               PredicatePtr predicate) {
  auto objects = findAll(entityName, std::move(predicate));
  if (!objects) return objects.error();
  for (const auto& object : objects.value()) deleteObject(object);
  return std::nullopt;
}

OptionalError ObjectContext::truncateAll(const std::string& entityName) {
  return deleteAllMatching(entityName, nullptr);
}

void ObjectContext::saveUpwards(std::shared_ptr<ObjectContext> context, SaveCompletion completion) {
  // The lambda's capture moves context away, so the call goes through a pointer taken beforehand.
  auto* raw = context.get();
  raw->perform([context = std::move(context), completion = std::move(completion)]() mutable {
    auto error = context->save();
    if (!error && context->parent_) {
      // Each context saves on its own queue, child before parent, since a parent has the child's
      // changes only after that save. The completion moves along and is called once, on the main
      // queue, at the root or at the first error.
      saveUpwards(context->parent_, std::move(completion));
      return;
    }
    if (completion) {
      dispatchMain([completion = std::move(completion), error] { completion(!error, error); });
    }
  });
}

void ObjectContext::saveToPersistentStore(SaveCompletion completion) {
  saveUpwards(shared_from_this(), std::move(completion));
}

OptionalError ObjectContext::saveToPersistentStoreAndWait() {
  for (ObjectContext* context = this; context; context = context->parent_.get()) {
    OptionalError error;
    context->performAndWait([&] { error = context->save(); });
    // Stops at the first failure. Levels already saved are not undone: their changes stay pending
    // in the context that failed.
    if (error) return error;
  }
  return std::nullopt;
}

}  // namespace platform::store
