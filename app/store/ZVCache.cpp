/*
 * Reads stored rows back as models and writes ringtones and wallpaper flags through the shared
 * store stack. A read goes from the default context through ListReader, which caps the rows and
 * translates them one by one. Whole lists are written on the root saving context's own queue,
 * while updates of one row wait for that queue; both end in one save or in a rollback. The outcome
 * is then posted to the main queue. The stack has to be set up first, otherwise an operation with
 * a completion answers an error.
 */
#include "app/store/ZVCache.h"

#include <unordered_map>

#include "app/store/ZVManagedObjectAdapter.h"
#include "app/store/ZVMappingHelper.h"
#include "app/store/ZVStoreModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/store/Predicate.h"
#include "platform/store/Stack.h"

using platform::OptionalError;
using platform::Value;
using platform::store::ManagedObject;
using platform::store::ManagedObjectPtr;
using platform::store::ModelList;
using platform::store::ModelPtr;
using platform::store::ObjectContextPtr;
using platform::store::Predicate;
using platform::store::PredicatePtr;
using platform::store::SortDescriptor;

namespace {

// The identity a ringtone row is merged by: item id and collection id, nil as its own value.
std::string mergeKey(const Value& itemID, const Value& collectionID) {
  // A null id becomes "nil", so item 3 outside collections is "3|nil" and item 3 in collection 10
  // is "3|10": two identities.
  auto part = [](const Value& v) { return v.isNull() ? std::string("nil") : v.description(); };
  return part(itemID) + "|" + part(collectionID);
}

// A read of a stored list: at most Limits::current().lists.listedRows of it, first by its order.
// Each row read becomes its model; one log line when the list was cut at the limit.
class ListReader {
 public:
  ListReader(const platform::store::ModelClass& cls, std::string entity)
      : cls_(cls), entity_(std::move(entity)) {}
  platform::store::FetchRequest request(const std::vector<SortDescriptor>& sortDescriptors,
                                        const PredicatePtr& predicate) const {
    auto request =
        ZVDBHelper::backgroundFetchRequestForEntityName(entity_, sortDescriptors, predicate);
    // The limit is part of the request, so rows past it are not brought in at all: with a limit of
    // 20,000 and 20,001 rows stored, the last in the order is left out.
    request.fetchLimit = limit_;
    return request;
  }
  void operator()(ManagedObjectPtr object) {
    // Counted before the translation, so an unreadable row uses up a place: 100 rows read with 2
    // unreadable ones give 98 models.
    ++rows_;
    if (auto model = ZVMappingHelper::translateModelFromManagedObject(object, cls_))
      models_.push_back(std::move(model));
  }
  ModelList take() {
    if (rows_ == limit_)
      platform::Log::warning("Only the first " + std::to_string(rows_) + " stored " + entity_ +
                             " rows are read");
    return std::move(models_);
  }

 private:
  // Held by reference: the class info must outlive the reader, which a pending read keeps past the
  // call that made it.
  const platform::store::ModelClass& cls_;
  std::string entity_;
  // Taken once, so the request and the check in take() use the same number even if the limits
  // change while the read runs.
  const std::size_t limit_ = platform::Limits::current().lists.listedRows;
  std::size_t rows_ = 0;
  ModelList models_;
};

}  // namespace

const std::shared_ptr<ZVDBHelper>& ZVCache::dataBaseHelper() {
  if (!dataBaseHelper_) dataBaseHelper_ = std::make_shared<ZVDBHelper>();
  return dataBaseHelper_;
}

platform::Error ZVCache::error(const std::string& description) const {
  return platform::Error::withDescription(errorDomain(), kErrorCode, description);
}

void ZVCache::answer(SaveCompletion completion, bool success, OptionalError error) {
  if (!completion) return;
  platform::dispatchMain(
      [completion = std::move(completion).share(), success, error] { completion(success, error); });
}

// The completion is moved away only when the context is missing. After a null return the caller
// must just return; otherwise it still owns the completion and has to answer it.
ObjectContextPtr ZVCache::rootContext(SaveCompletion& completion) const {
  auto root = ZVStoreModel::stack().rootSavingContext();
  if (!root) answer(std::move(completion), false, error("The store is not set up."));
  return root;
}

void ZVCache::finishWrite(const ObjectContextPtr& root, OptionalError error,
                          SaveCompletion completion,
                          const std::vector<platform::store::ObjectIDPtr>& deleted) {
  if (!error) error = root->saveDeleting(deleted);
  // Covers an error passed in as well as a save that has just failed. Without the rollback the
  // pending changes would stay in the shared root context and go out with the next save.
  if (error) root->rollback();
  answer(std::move(completion), !error, error);
}

platform::Result<ManagedObjectPtr> ZVCache::insert(const ModelPtr& model,
                                                   const ObjectContextPtr& context) {
  auto object = ZVManagedObjectAdapter::managedObjectFromModel(model, context);
  // An ok result may still hold no object. Making that an error lets callers dereference value()
  // after checking the result alone, as merge does.
  if (object && !object.value()) {
    return platform::Error::withDescription(ZVManagedObjectAdapter::kErrorDomain,
                                            ZVManagedObjectAdapter::kErrorInitializationFailed,
                                            "Could not serialize managed object");
  }
  return object;
}

void ZVCache::entitiesWithPredicate(const PredicatePtr& predicate,
                                    const std::vector<SortDescriptor>& sortDescriptors,
                                    ReadCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  auto context = ZVStoreModel::stack().defaultContext();
  if (!context) {
    // The error is built in the capture, during this call, so the posted block does not need the
    // cache.
    platform::dispatchMain(
        [completion = std::move(completion).share(), e = error("The store is not set up.")] {
          completion(std::nullopt, e);
        });
    return;
  }
  // Each row becomes its model as its object is made: a long list is never held as objects.
  auto list = std::make_shared<ListReader>(entityClass(), managedObjectClassName());
  // Both callbacks share the reader: the first fills it row by row, the second empties it when the
  // fetch has ended.
  ZVDBHelper::visitFetchRequest(
      context, list->request(sortDescriptors, predicate),
      [list](ManagedObjectPtr object) { (*list)(std::move(object)); },
      [list, completion = std::move(completion).share()](OptionalError error) {
        // The models read so far are dropped: a failed read answers nullopt, not part of a list.
        if (error) return completion(std::nullopt, error);
        completion(list->take(), std::nullopt);
      });
}

void ZVCache::saveEntities(const ModelList& entities, const PredicatePtr& predicate,
                           bool deleteOther, SaveCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  merge(entities, predicate, deleteOther, nullptr, std::move(completion));
}

void ZVCache::mergeEntities(const ModelList& entities, const PredicatePtr& predicate,
                            bool deleteOther, ReadCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  // Filled by merge on the store's queue and emptied by the completion. It stays nullopt unless
  // both the save and the read back succeed.
  auto rows = std::make_shared<std::optional<ModelList>>();
  // The list answered is the newest stored: a read asked for before it answers first.
  merge(entities, predicate, deleteOther, rows,
        [rows, completion = std::move(completion)](bool success, OptionalError failure) mutable {
          // Asked for when the merge has finished, not when it starts, so reads requested while
          // the merge was running answer first too.
          ZVDBHelper::answerAfterReadsAskedSoFar(
              [rows, success, failure, completion = std::move(completion).share()] {
                completion(success ? std::move(*rows) : std::nullopt, failure);
              });
        });
}

void ZVCache::merge(const ModelList& entities, const PredicatePtr& predicate, bool deleteOther,
                    std::shared_ptr<std::optional<ModelList>> rowsAfter,
                    SaveCompletion completion) {
  auto root = rootContext(completion);
  if (!root) return;
  // The block runs after this call has returned, so it needs its own list and predicate. The init
  // capture also makes the list non-const, which lets the loop below release its entries one by
  // one.
  root->perform([this, alive = keepAlive(), root, entities = entities, predicate, deleteOther,
                 rowsAfter, completion = std::move(completion).share()]() mutable {
    // No fetch limit is set, unlike for a read: a stored row past the listing limit must still be
    // found, or its ringtone would be inserted a second time.
    const platform::store::FetchRequest newestFirst(
        managedObjectClassName(), nullptr, {{ZVStoreModel::kCreationTimeStampAttribute, false}});
    if (const auto* description = root->model().entity(newestFirst.entityName);
        description && predicate) {
      // The predicate is applied row by row with matches() and not by the fetch, so it is checked
      // up front. Nothing has changed yet, and the early return needs no rollback.
      if (auto invalid = predicate->validate(*description)) {
        return answer(completion, false, invalid);
      }
    }
    // The stored rows of each incoming identity, newest first. Rows are matched among all stored
    // rows, so a row outside the predicate (a pending delete, a ringtone not yet in the account)
    // is updated rather than stored twice; the predicate bounds what deleteOther removes. The
    // rows stream by once: only those the merge changes are kept, so a long stored list is never
    // held whole.
    std::unordered_map<std::string, std::vector<ManagedObjectPtr>> rowsByKey;
    for (const auto& model : entities) {
      // This first pass checks the whole list before any write, and the static cast further down
      // relies on it. A null entry fails the cast too and is reported the same way.
      auto ringtone = std::dynamic_pointer_cast<ZVZorvikRingtone>(model);
      if (!ringtone)
        return answer(completion, false, error("Only ringtones can be merged by this cache."));
      rowsByKey.try_emplace(
          mergeKey(valueOf(ringtone->item_id()), valueOf(ringtone->collectionID())));
    }
    // Rows to delete are kept as their ids alone.
    std::vector<platform::store::ObjectIDPtr> toDelete;
    OptionalError failure = root->forEachObject(newestFirst, [&](ManagedObjectPtr row) {
      auto matched =
          rowsByKey.find(mergeKey(row->valueForKey(ZVStoreModel::kItemIDAttribute),
                                  row->valueForKey(ZVStoreModel::kCollectionIDAttribute)));
      // A row whose identity is in the list is kept for the update whether or not the predicate
      // matches it, so it is not a candidate for deletion.
      if (matched != rowsByKey.end()) {
        matched->second.push_back(std::move(row));
      } else if (deleteOther && (!predicate || row->matches(*predicate))) {
        toDelete.push_back(row->objectID());
      }
    });
    for (auto& model : entities) {
      // A failure of the scan above skips the whole loop, and one inside the loop stops it before
      // the next entry. Both end in the rollback below.
      if (failure) break;
      auto ringtone = std::static_pointer_cast<ZVZorvikRingtone>(model);
      auto& rows =
          rowsByKey[mergeKey(valueOf(ringtone->item_id()), valueOf(ringtone->collectionID()))];
      if (!rows.empty()) {
        const auto& row = rows.front();
        // updateManagedObject writes both flags from the model, so the stored ones are copied into
        // the model first; otherwise a server copy carrying false would clear a pending delete.
        // The model is shared with the caller, who sees the change.
        ringtone->setCreatedByApp(
            row->valueForKey(ZVStoreModel::kCreatedByAppAttribute).boolOr(false));
        ringtone->setIsRingtoneDeleted(
            row->valueForKey(ZVStoreModel::kIsRingtoneDeletedAttribute).boolOr(false));
        failure = updateManagedObject(*row, *ringtone);
      } else {
        // The insert goes through the adapter, which also stores fields that the update leaves
        // alone, such as the title.
        auto row = insert(ringtone, root);
        if (!row) {
          failure = row.error();
        } else {
          failure = updateManagedObject(*row.value(), *ringtone);
          // Recorded under its identity, so that a second entry for the same ringtone updates this
          // row: two entries with item id 4 leave one row.
          rows.push_back(row.value());
        }
      }
      // Written into its row: the model is not held through the save.
      model = nullptr;
    }
    // Inserts, updates and deletions go out in this one save, so the store holds either the whole
    // merge or none of it.
    if (!failure) failure = root->saveDeleting(toDelete);
    entities = {};
    rowsByKey = {};
    toDelete = {};
    if (failure) {
      root->rollback();
    } else if (rowsAfter) {
      // The stored rows as a read after the save brings them: newest first, then in the order
      // they were stored; each becomes its model as it is read.
      ListReader list(entityClass(), newestFirst.entityName);
      // The null predicate is intended: the answer covers the whole stored list up to the listing
      // limit, not just the rows that the merge's predicate bounds.
      failure = root->forEachObject(list.request(newestFirst.sortDescriptors, nullptr),
                                    [&list](ManagedObjectPtr row) { list(std::move(row)); });
      // A failure here comes after the save, so the caller gets an error although the merged rows
      // are stored.
      if (!failure) *rowsAfter = list.take();
    }
    answer(completion, !failure, failure);
  });
}

void ZVCache::saveRingtone(const ZVZorvikRingtonePtr& ringtone, SaveCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (!ringtone) return answer(std::move(completion), false, error("Entity is void."));
  // An unset collection id stays in the predicate as null. Dropping that term would let a
  // collection's copy of the item be updated in place of the user's own.
  auto predicate = Predicate::andPredicate(
      {Predicate::equal(ZVStoreModel::kItemIDAttribute, valueOf(ringtone->item_id())),
       Predicate::equal(ZVStoreModel::kCollectionIDAttribute, valueOf(ringtone->collectionID()))});
  saveEntityToManagedObject(
      ringtone, predicate,
      [this, alive = keepAlive(), ringtone, completion = std::move(completion)](
          bool success, OptionalError failure) mutable {
        // Three answers can arrive: success, failure with an error, and false without an error.
        // The last means that no row matched, and it alone leads to the insert.
        if (success) return completion(true, std::nullopt);
        // A failed update is not retried as an insert: that would store the
        // ringtone twice.
        if (failure) return completion(false, failure);
        appendEntity(ringtone,
                     [completion = std::move(completion)](OptionalError appendError) mutable {
                       completion(!appendError, appendError);
                     });
      });
}

void ZVCache::saveEntityToManagedObject(const ZVZorvikRingtonePtr& ringtone,
                                        const PredicatePtr& predicate, SaveCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  auto root = rootContext(completion);
  if (!root) return;
  if (!ringtone) return answer(std::move(completion), false, error("Entity is void."));
  // Locals and the completion can be captured by reference because this call returns only after
  // the block has run.
  root->performAndWait([&] {
    auto row = root->findFirst(managedObjectClassName(), predicate,
                               SortDescriptor{ZVStoreModel::kCreationTimeStampAttribute, false});
    if (!row) return answer(std::move(completion), false, row.error());
    if (!row.value()) return answer(std::move(completion), false, std::nullopt);
    finishWrite(root, updateManagedObject(*row.value(), *ringtone), std::move(completion));
  });
}

void ZVCache::appendEntity(const ModelPtr& entity, AppendCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (!entity) {
    platform::dispatchMain([completion = std::move(completion).share(),
                            e = error("Entity is void.")] { completion(e); });
    return;
  }
  dataBaseHelper()->appendEntity(entity, [completion = std::move(completion).share(),
                                          unknown = error("Unknown error while storing entity.")](
                                             bool success, OptionalError failure) {
    if (success) return completion(std::nullopt);
    // An empty error means success to the caller, so a failure that arrives without one is given
    // the prepared error.
    completion(failure ? *failure : unknown);
  });
}

void ZVCache::saveEntities(const ModelList& entities, SaveCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  auto root = rootContext(completion);
  if (!root) return;
  // Written on the store's queue: a long list does not hold up the main thread.
  root->perform(
      [alive = keepAlive(), root, entities, completion = std::move(completion).share()]() mutable {
        OptionalError failure;
        for (const auto& model : entities) {
          auto row = insert(model, root);
          if (!row) {
            platform::Log::error("Error = " + row.error().toString());
            failure = row.error();
            // The first failure ends the list; finishWrite then skips the save and rolls back the
            // rows inserted before it.
            break;
          }
        }
        finishWrite(root, failure, std::move(completion));
      });
}

OptionalError ZVCache::updateManagedObject(ManagedObject& object,
                                           const platform::store::ModelObject& entity) {
  const auto* ringtone = dynamic_cast<const ZVZorvikRingtone*>(&entity);
  if (!ringtone) return error("Only ringtones can be copied into a ringtone row.");
  OptionalError failure;
  // After the first error the remaining sets do nothing, and the caller has to roll the row back.
  // An unset optional arrives here as a null value, so it replaces what the row held.
  auto set = [&](const char* key, const Value& value) {
    if (!failure) failure = object.setValueForKey(value, key);
  };
  // With "/old.png" stored and "/new.png" incoming, "/old.png" stays.
  if (object.valueForKey("imagePath").isNull()) set("imagePath", valueOf(ringtone->imagePath()));
  if (!ringtone->isCollectionRingtone())
    set(ZVStoreModel::kIsAccountRingtoneAttribute, ringtone->isUserRingtone());
  set(ZVStoreModel::kItemIDAttribute, valueOf(ringtone->item_id()));
  set(ZVStoreModel::kCreationTimeStampAttribute, valueOf(ringtone->creationTimeStamp()));
  set(ZVStoreModel::kIsRingtoneDeletedAttribute, ringtone->isRingtoneDeleted());
  set("urlToCloudAudio", valueOf(ringtone->urlToCloudAudio()));
  set("shortLinkURL", valueOf(ringtone->shortLinkURL()));
  set("song_id", valueOf(ringtone->song_id()));
  set(ZVStoreModel::kCreatedByAppAttribute, ringtone->createdByApp());
  // A row found by a caller's own predicate may have a collection id that the ringtone lacks; it
  // is kept, not overwritten with null.
  if (ringtone->collectionID())
    set(ZVStoreModel::kCollectionIDAttribute, *ringtone->collectionID());
  return failure;
}

void ZVCache::deleteEntity(const ZVZorvikRingtonePtr& ringtone) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (!ringtone) return;
  // The files go before the row is looked up, so they are removed even when no row matches.
  ringtone->deleteAudioFiles();
  auto context = dataBaseHelper()->getCurrentContext();
  if (!context) return;
  // The row of this listing only: the user's own copy and a collection's copy of the same
  // ringtone are separate rows, and ringtones not yet uploaded all share the item id 0.
  std::vector<PredicatePtr> match = {
      Predicate::equal(ZVStoreModel::kItemIDAttribute, valueOf(ringtone->item_id())),
      Predicate::equal(ZVStoreModel::kCollectionIDAttribute, valueOf(ringtone->collectionID()))};
  // An unset item id counts as 0 here. Without the file name, deleting one of several ringtones
  // with id 0 would take the newest of them, whichever was meant.
  if (ringtone->item_id().value_or(0) == 0)
    match.push_back(Predicate::equal(ZVStoreModel::kLocalAudioFileNameAttribute,
                                     ringtone->localAudioFileName()));
  platform::Result<ManagedObjectPtr> row = ManagedObjectPtr();
  context->performAndWait([&] {
    row = context->findFirst(managedObjectClassName(), Predicate::andPredicate(std::move(match)),
                             SortDescriptor{ZVStoreModel::kCreationTimeStampAttribute, false});
  });
  OptionalError failure = row ? std::nullopt : std::optional(row.error());
  // An ok result without an object means that no row matched, which is neither deleted nor logged.
  if (row && row.value()) failure = deleteManagedObject(row.value(), context);
  if (failure) platform::Log::error("Deleting a stored ringtone failed: " + failure->toString());
}

OptionalError ZVCache::deleteManagedObject(const ManagedObjectPtr& object,
                                           const ObjectContextPtr& context) {
  if (!object || !context) return std::nullopt;
  context->performAndWait([&] { context->deleteObject(object); });
  return context->saveToPersistentStoreAndWait();
}

OptionalError ZVCache::truncateAll() {
  auto root = ZVStoreModel::stack().rootSavingContext();
  if (!root) return error("The store is not set up.");
  OptionalError failure;
  root->performAndWait([&] { failure = root->truncateAll(managedObjectClassName()); });
  return failure;
}

OptionalError ZVCache::deleteWallpapersForCategoryID(std::int64_t categoryID) {
  auto root = ZVStoreModel::stack().rootSavingContext();
  if (!root) return error("The store is not set up.");
  OptionalError failure;
  root->performAndWait([&] {
    // Only a null flag makes a wallpaper removable: a row whose flag was stored as false is kept
    // just like one with true.
    failure = root->deleteAllMatching(
        ZVStoreModel::kWallpaperEntity,
        Predicate::andPredicate(
            {Predicate::equal(ZVStoreModel::kCategoryIDAttribute, Value(categoryID)),
             Predicate::isNull(ZVStoreModel::kDislikedAttribute)}));
  });
  return failure;
}

void ZVCache::updateWallpaperInDataBase(const ZVWallpaperPtr& wallpaper,
                                        SaveCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  auto root = rootContext(completion);
  if (!root) return;
  if (!wallpaper)
    return answer(std::move(completion), false, error("The wallpaper is not stored."));
  root->performAndWait([&] {
    auto row = root->findFirst(
        ZVStoreModel::kWallpaperEntity,
        Predicate::equal(ZVStoreModel::kItemIDAttribute, valueOf(wallpaper->itemID())));
    if (!row) return answer(std::move(completion), false, row.error());
    if (!row.value())
      return answer(std::move(completion), false, error("The wallpaper is not stored."));
    // The result of the set is passed as the error, so a failed set skips the save and is rolled
    // back.
    finishWrite(root,
                row.value()->setValueForKey(valueOf(wallpaper->disliked()),
                                            ZVStoreModel::kDislikedAttribute),
                std::move(completion));
  });
}
