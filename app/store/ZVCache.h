#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVWallpaper.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/store/ZVDBHelper.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/store/ObjectContext.h"

// Base of the caches over the default store stack: reads stored rows back as models without
// blocking the caller and merges server lists into the stored rows, keeping what only the device
// knows. The write operations of the base are the ringtone ones; subclasses name their model
// class and entity and bring their own merges.
//
// Threading: call on the main thread. Every operation with a completion calls it exactly once,
// on the main queue. Lists are written in one store transaction: a failed insert, update or save
// leaves the store as it was and is reported. A cache owned by a shared_ptr stays alive until its
// operations are done; one owned otherwise must outlive them.
class ZVCache : public std::enable_shared_from_this<ZVCache> {
 public:
  using SaveCompletion = platform::Completion<bool, platform::OptionalError>;
  using ReadCompletion =
      platform::Completion<std::optional<platform::store::ModelList>, platform::OptionalError>;
  using AppendCompletion = platform::Completion<platform::OptionalError>;

  static constexpr std::int64_t kErrorCode = -1;

  virtual ~ZVCache() = default;

  virtual std::string errorDomain() const = 0;
  virtual std::string entityClassName() const = 0;
  virtual std::string managedObjectClassName() const = 0;
  virtual const platform::store::ModelClass& entityClass() const = 0;

  // Created on first read.
  const std::shared_ptr<ZVDBHelper>& dataBaseHelper();

  // The stored rows matching the predicate (null: all) in the given order (empty: store order),
  // as models of entityClass(); rows that cannot be read are skipped and logged.
  void entitiesWithPredicate(const platform::store::PredicatePtr& predicate,
                             const std::vector<platform::store::SortDescriptor>& sortDescriptors,
                             ReadCompletion completion);

  // Merges a server list of ringtones: rows are matched by item id and collection id (the
  // newest first), keep their made-on-device and pending-delete flags and get the server's
  // fields; unmatched ringtones are inserted; with deleteOther, rows matching the predicate that
  // the list does not hold are removed.
  virtual void saveEntities(const platform::store::ModelList& entities,
                            const platform::store::PredicatePtr& predicate, bool deleteOther,
                            SaveCompletion completion);
  // The same merge, answering every stored row afterwards as models of entityClass(), newest
  // first (rows stored at the same time in the order they were stored), as a read of them all
  // would: the merge holds them already. nullopt and the error after a failure.
  void mergeEntities(const platform::store::ModelList& entities,
                     const platform::store::PredicatePtr& predicate, bool deleteOther,
                     ReadCompletion completion);
  // Updates the stored row of the ringtone or, when there is none, adds one.
  virtual void saveRingtone(const ZVZorvikRingtonePtr& ringtone, SaveCompletion completion);
  // Copies the ringtone into the newest row matching the predicate and saves; (false, nullopt)
  // when no row matches.
  void saveEntityToManagedObject(const ZVZorvikRingtonePtr& ringtone,
                                 const platform::store::PredicatePtr& predicate,
                                 SaveCompletion completion);
  virtual void appendEntity(const platform::store::ModelPtr& entity, AppendCompletion completion);
  // Inserts one row per model (no merge; callers clear old rows first).
  virtual void saveEntities(const platform::store::ModelList& entities, SaveCompletion completion);
  // The server's fields of a ringtone into its row: cover only when the row has none, account
  // flag only outside collections, collection id only when given; title, artist, sizes, file
  // name and editor fields are never updated.
  virtual platform::OptionalError updateManagedObject(platform::store::ManagedObject& object,
                                                      const platform::store::ModelObject& entity);
  // Removes the ringtone's audio files and the newest row with its item id and collection id
  // (and, before its upload, its file name), saved at once.
  virtual void deleteEntity(const ZVZorvikRingtonePtr& ringtone);
  // Deletes the object in the context and saves through to the store, waiting.
  platform::OptionalError deleteManagedObject(const platform::store::ManagedObjectPtr& object,
                                              const platform::store::ObjectContextPtr& context);

  // Deletes the category's wallpapers that were never disliked; no save.
  platform::OptionalError deleteWallpapersForCategoryID(std::int64_t categoryID);
  // Stores the wallpaper's disliked flag; (false, error) when it is not stored.
  void updateWallpaperInDataBase(const ZVWallpaperPtr& wallpaper, SaveCompletion completion);

 protected:
  template <class T>
  static platform::Value valueOf(const std::optional<T>& v) {
    return v ? platform::Value(*v) : platform::Value();
  }
  // Deletes every row of the cache's entity in the root saving context; no save.
  platform::OptionalError truncateAll();
  // Holds the cache while an operation runs elsewhere (null when no shared_ptr owns it).
  std::shared_ptr<ZVCache> keepAlive() { return weak_from_this().lock(); }
  platform::Error error(const std::string& description) const;
  // The root saving context, or null with the completion answered.
  platform::store::ObjectContextPtr rootContext(SaveCompletion& completion) const;
  // Ends a write on the root context: saves it to the store unless `error` is set, deleting the
  // stored rows of `deleted` besides (ObjectContext::saveDeleting); on any failure rolls it
  // back. Answers the completion on the main queue.
  static void finishWrite(const platform::store::ObjectContextPtr& root,
                          platform::OptionalError error, SaveCompletion completion,
                          const std::vector<platform::store::ObjectIDPtr>& deleted = {});
  static void answer(SaveCompletion completion, bool success, platform::OptionalError error);
  // Inserts a row for the model in the context; the error of the adapter when that fails.
  static platform::Result<platform::store::ManagedObjectPtr> insert(
      const platform::store::ModelPtr& model, const platform::store::ObjectContextPtr& context);

 private:
  // The ringtone merge of saveEntities; when `rowsAfter` is given, it receives the stored rows
  // after a successful save, as mergeEntities answers them.
  void merge(const platform::store::ModelList& entities,
             const platform::store::PredicatePtr& predicate, bool deleteOther,
             std::shared_ptr<std::optional<platform::store::ModelList>> rowsAfter,
             SaveCompletion completion);

  std::shared_ptr<ZVDBHelper> dataBaseHelper_;
};
