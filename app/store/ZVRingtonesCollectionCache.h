#pragma once

#include "app/model/ZVRingtonesCollection.h"
#include "app/store/ZVCache.h"

// The stored collections. A refresh removes the collections the server no longer lists and
// marks those new to a store that already held some.
class ZVRingtonesCollectionCache : public ZVCache {
 public:
  std::string errorDomain() const override { return "viz.vesk.Zorvik.ZVRingtonesCollectionCache"; }
  std::string entityClassName() const override { return "ZVRingtonesCollection"; }
  std::string managedObjectClassName() const override {
    return "ZVRingtonesCollectionManagedObject";
  }
  const platform::store::ModelClass& entityClass() const override {
    return ZVRingtonesCollection::modelClassInfo();
  }

  // Rows match by event id. Stored collections absent from the list are always removed,
  // whatever deleteOther says; on a store that held collections the unmatched ones are new.
  void saveEntities(const platform::store::ModelList& entities,
                    const platform::store::PredicatePtr& predicate, bool deleteOther,
                    SaveCompletion completion) override;
  using ZVCache::saveEntities;
  // Release date, name, description, user, count and icon; isNew only when known. The ids are
  // never changed.
  platform::OptionalError updateManagedObject(platform::store::ManagedObject& object,
                                              const platform::store::ModelObject& entity) override;

  // Not supported for collections: answered with an error, nothing stored.
  void saveRingtone(const ZVZorvikRingtonePtr& ringtone, SaveCompletion completion) override;
  void appendEntity(const platform::store::ModelPtr& entity, AppendCompletion completion) override;
  // Does nothing.
  void deleteEntity(const ZVZorvikRingtonePtr& ringtone) override;
};
