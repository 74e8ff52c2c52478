/*
 * Merges a fresh list of collections into the stored rows, pairing them by event id. The work runs
 * on the root context: one pass checks the incoming models, one walks the stored rows, and one
 * updates or inserts, after which finishWrite gets the outcome and the ids to delete. The ringtone
 * operations of the base class are answered with an error or just logged.
 */
#include "app/store/ZVRingtonesCollectionCache.h"

#include <unordered_map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/store/Stack.h"

using platform::OptionalError;
using platform::Value;
using platform::store::ManagedObject;
using platform::store::ModelList;
using platform::store::PredicatePtr;

namespace {

// Collections without an event id all share the key "nil", so they count as the same event.
std::string eventKey(const Value& eventID) {
  return eventID.isNull() ? std::string("nil") : eventID.description();
}

}  // namespace

void ZVRingtonesCollectionCache::saveEntities(const ModelList& entities,
                                              const PredicatePtr& predicate, bool,
                                              SaveCompletion completion) {
  auto root = rootContext(completion);
  if (!root) return;
  root->perform([this, alive = keepAlive(), root, entities, predicate,
                 completion = std::move(completion).share()] {
    // The newest row of each incoming event is updated; every other row in scope goes. The rows
    // stream by once and only those kept are held, the others as their ids.
    std::unordered_map<std::string, platform::store::ManagedObjectPtr> firstByEvent;
    // Checks the types before anything is read or changed, so a wrong model ends the call with the
    // store untouched. The later static cast depends on this pass.
    for (const auto& model : entities) {
      auto collection = std::dynamic_pointer_cast<ZVRingtonesCollection>(model);
      if (!collection)
        return answer(completion, false, error("Only collections can be merged by this cache."));
      // The entry starts with a null row, meaning "wanted but not found yet". A repeated event id
      // keeps its single entry.
      firstByEvent.try_emplace(eventKey(valueOf(collection->eventID())));
    }
    bool storeHeldCollections = false;
    std::vector<platform::store::ObjectIDPtr> toDelete;
    // Rows arrive newest release first, so the first match is the one to keep. With two rows of
    // one event released at 20 and 10, the row at 20 is kept and the other is deleted.
    OptionalError failure = root->forEachObject(
        {managedObjectClassName(), predicate, {{"release_date", false}}},
        [&](platform::store::ManagedObjectPtr row) {
          storeHeldCollections = true;
          auto match = firstByEvent.find(eventKey(row->valueForKey("event_id")));
          if (match != firstByEvent.end() && !match->second) {
            match->second = std::move(row);
          } else {
            toDelete.push_back(row->objectID());
          }
        });
    for (const auto& model : entities) {
      // After the first failure no further model is written; the failure still reaches
      // finishWrite.
      if (failure) break;
      auto collection = std::static_pointer_cast<ZVRingtonesCollection>(model);
      // A reference into the map, so an inserted row is remembered. If the list names the same
      // event again, that row is updated instead of inserted twice.
      auto& row = firstByEvent[eventKey(valueOf(collection->eventID()))];
      if (row) {
        failure = updateManagedObject(*row, *collection);
      } else {
        // On a first fill nothing was there before, so nothing is marked. The flag is set on the
        // caller's model, which is shared, not copied.
        if (storeHeldCollections) collection->setIsNew(true);
        auto inserted = insert(collection, root);
        if (!inserted) {
          failure = inserted.error();
        } else {
          row = inserted.value();
        }
      }
    }
    finishWrite(root, failure, completion, toDelete);
  });
}

OptionalError ZVRingtonesCollectionCache::updateManagedObject(
    ManagedObject& object, const platform::store::ModelObject& entity) {
  const auto* collection = dynamic_cast<const ZVRingtonesCollection*>(&entity);
  if (!collection) return error("Only collections can be copied into a collection row.");
  OptionalError failure;
  // Once one key has failed the remaining calls do nothing, so the first error is the one
  // returned.
  auto set = [&](const char* key, const Value& value) {
    if (!failure) failure = object.setValueForKey(value, key);
  };
  set("release_date", valueOf(collection->releaseDate()));
  set("name", valueOf(collection->name()));
  set("collection_description", valueOf(collection->collectionDescription()));
  set("user_id", valueOf(collection->userID()));
  set("ringtones_count", valueOf(collection->ringtonesCount()));
  set("icon", valueOf(collection->icon()));
  // An unset flag leaves the stored one alone: a row marked new stays new through a refresh that
  // does not mention it.
  if (collection->isNew()) set("isNew", *collection->isNew());
  return failure;
}

void ZVRingtonesCollectionCache::saveRingtone(const ZVZorvikRingtonePtr&,
                                              SaveCompletion completion) {
  answer(std::move(completion), false,
         error("Storing ringtones is not supported by the collection cache."));
}

void ZVRingtonesCollectionCache::appendEntity(const platform::store::ModelPtr&,
                                              AppendCompletion completion) {
  if (!completion) return;
  // The error is built now and captured with the completion, so the block does not need this cache
  // when it runs.
  platform::dispatchMain([completion = std::move(completion).share(),
                          e = error("Appending is not supported by the collection "
                                    "cache.")] { completion(e); });
}

void ZVRingtonesCollectionCache::deleteEntity(const ZVZorvikRingtonePtr&) {
  platform::Log::warning("The collection cache does not delete ringtones.");
}
