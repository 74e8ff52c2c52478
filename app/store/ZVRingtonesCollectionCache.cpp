#include "app/store/ZVRingtonesCollectionCache.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/store/Stack.h"

using platform::OptionalError;
using platform::Value;
using platform::store::ManagedObject;
using platform::store::ModelList;
using platform::store::PredicatePtr;

namespace {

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
    auto rows = root->findAll(managedObjectClassName(), predicate, {{"release_date", false}});
    if (!rows) return answer(completion, false, rows.error());
    std::unordered_map<std::string, platform::store::ManagedObjectPtr> firstByEvent;
    std::unordered_set<const ManagedObject*> toDelete;
    for (const auto& row : rows.value()) {
      firstByEvent.emplace(eventKey(row->valueForKey("event_id")), row);
      toDelete.insert(row.get());
    }
    const bool storeHeldCollections = !rows.value().empty();
    OptionalError failure;
    for (const auto& model : entities) {
      auto collection = std::dynamic_pointer_cast<ZVRingtonesCollection>(model);
      if (!collection) {
        failure = error("Only collections can be merged by this cache.");
        break;
      }
      auto match = firstByEvent.find(eventKey(valueOf(collection->eventID())));
      if (match != firstByEvent.end()) {
        failure = updateManagedObject(*match->second, *collection);
        toDelete.erase(match->second.get());
      } else {
        if (storeHeldCollections) collection->setIsNew(true);
        auto row = insert(collection, root);
        if (!row) {
          failure = row.error();
        } else {
          firstByEvent.emplace(eventKey(valueOf(collection->eventID())), row.value());
        }
      }
      if (failure) break;
    }
    if (!failure) {
      for (const auto& row : rows.value()) {
        if (toDelete.count(row.get())) root->deleteObject(row);
      }
    }
    finishWrite(root, failure, completion);
  });
}

OptionalError ZVRingtonesCollectionCache::updateManagedObject(
    ManagedObject& object, const platform::store::ModelObject& entity) {
  const auto* collection = dynamic_cast<const ZVRingtonesCollection*>(&entity);
  if (!collection) return error("Only collections can be copied into a collection row.");
  OptionalError failure;
  auto set = [&](const char* key, const Value& value) {
    if (!failure) failure = object.setValueForKey(value, key);
  };
  set("release_date", valueOf(collection->releaseDate()));
  set("name", valueOf(collection->name()));
  set("collection_description", valueOf(collection->collectionDescription()));
  set("user_id", valueOf(collection->userID()));
  set("ringtones_count", valueOf(collection->ringtonesCount()));
  set("icon", valueOf(collection->icon()));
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
  platform::dispatchMain([completion = std::move(completion).share(),
                          e = error("Appending is not supported by the collection "
                                    "cache.")] { completion(e); });
}

void ZVRingtonesCollectionCache::deleteEntity(const ZVZorvikRingtonePtr&) {
  platform::Log::warning("The collection cache does not delete ringtones.");
}
