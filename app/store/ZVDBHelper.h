#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "platform/foundation/Result.h"
#include "platform/store/ObjectContext.h"

// Fetch requests and background fetches for the caches, and the row operations of the legacy
// manager on the current thread's context of the default stack.
class ZVDBHelper {
 public:
  // A request for the entity; sort descriptors and predicate only when given.
  static platform::store::FetchRequest backgroundFetchRequestForEntityName(
      const std::string& name, const std::vector<platform::store::SortDescriptor>& sortDescriptors,
      const platform::store::PredicatePtr& predicate);

  // Runs the request against the store off the calling thread, then on the context's queue
  // hands each of the context's own objects for the rows found (rows gone meanwhile are left
  // out) to `visit` as it is made, none kept here, and then nullopt or the fetch error to `done`.
  // Reads run side by side but are handed to their contexts in the order they were asked for.
  static void visitFetchRequest(const platform::store::ObjectContextPtr& context,
                                platform::store::FetchRequest request,
                                std::function<void(platform::store::ManagedObjectPtr)> visit,
                                std::function<void(platform::OptionalError)> done);
  // Posts `answer` to the main queue once every read asked for so far has been handed over: for
  // what answers a stored list newer than theirs (a merge's), so that none lands after it.
  static void answerAfterReadsAskedSoFar(std::function<void()> answer);

  // Inserts the model in a fresh child of the root saving context off the main thread and saves
  // it through to the store; (success, error) on the main queue. An insert that fails is reported
  // and nothing is saved.
  void appendEntity(const platform::store::ModelPtr& entity,
                    platform::store::SaveCompletion completion);

  // The first ringtone row matching the predicate by creation time (ascending: oldest first);
  // null when none.
  platform::store::ManagedObjectPtr getLastManagedObjectWithPredicate(
      const platform::store::PredicatePtr& predicate, bool ascending);
  platform::store::ManagedObjectPtr getLastRingtoneManagedObjectByItemID(std::int64_t itemID);
  // The oldest ringtone not yet uploaded (item id 0).
  platform::store::ManagedObjectPtr getlastUnuploadedRingtoneManagedObject();
  // The newest ringtone whose server delete is pending.
  platform::store::ManagedObjectPtr getLastDeletedRingtoneManagedObject();

  // Inserts a row for the ringtone in the current thread's context; no save.
  platform::OptionalError insertNewRingtone(const ZVZorvikRingtonePtr& ringtone);
  // Removes the row's audio files and its cover when they lie in the app's own folders (other
  // paths are refused and logged), then deletes the row in the current thread's context; no
  // save.
  void deleteDBRingtone(const platform::store::ManagedObjectPtr& object);
  // Deletes the object in its own context; no save.
  void deleteEntity(const platform::store::ManagedObjectPtr& object);
  void saveChangesWithCompletion(platform::store::SaveCompletion completion);
  // Null while the stack is not set up.
  platform::store::ObjectContextPtr getCurrentContext();

  // Removes the regular file at the path when it resolves inside Documents, Caches or tmp;
  // anything else is refused and logged. Answers whether a file was removed.
  static bool deleteOwnFileAtPath(const std::string& path);
};
