/*
 * Fetches collections from the server and serves them from the local store. A fetch runs as a
 * chain of callbacks: the reply is parsed, the update date stored, the collections saved, then
 * their member ringtones, and finally the store is re-read into events_. That re-read is the one
 * place where events_ is replaced, and it also posts the notification and recounts the new
 * collections. The callbacks hold the service weakly, so a pending request does not keep it alive.
 */
#include "app/services/ZVRingtonesCollectionEntityService.h"

#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/model/ZVAPIv3Response.h"
#include "app/store/ZVRingtoneCache.h"
#include "app/store/ZVRingtonesCollectionCache.h"
#include "app/store/ZVStoreModel.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Clock.h"
#include "platform/store/Predicate.h"
#include "platform/store/SqliteStore.h"

using platform::OptionalError;
using platform::Value;
using platform::store::Predicate;

std::shared_ptr<ZVRingtonesCollectionEntityService>
ZVRingtonesCollectionEntityService::initWithTransport(std::shared_ptr<ZVTransport> transport) {
  // The constructor is private, which std::make_shared could not call.
  auto service =
      std::shared_ptr<ZVRingtonesCollectionEntityService>(new ZVRingtonesCollectionEntityService);
  service->setTransport(std::move(transport));
  return service;
}

const std::shared_ptr<ZVRingtonesCollectionCache>& ZVRingtonesCollectionEntityService::cache() {
  if (!cache_) cache_ = std::make_shared<ZVRingtonesCollectionCache>();
  return cache_;
}

// If the service is destroyed before the reply or either save comes back, the chain stops there
// and the completion is not called.
void ZVRingtonesCollectionEntityService::obtainEventsWithRange(ZVRange range,
                                                               ErrorCompletion completion) {
  auto weak = weakSelf<ZVRingtonesCollectionEntityService>();
  // Every ending of the fetch goes through here, so fetchError_ is already set when the completion
  // runs.
  auto finish = [weak, completion](const OptionalError& error) {
    if (auto self = weak.lock()) self->fetchError_ = error;
    if (completion) completion(error);
  };
  auto api = std::dynamic_pointer_cast<ZVZorvikAPIv3ServerTransport>(transport());
  // Checked before the request leaves, because the member save further down uses ringtoneCache_
  // without testing it. In this case the completion runs before the method returns.
  if (!api || !ringtoneCache_) return finish(ZVError::defaultErrorWithDomain(errorDomain()));
  // The reply callback holds this pointer too, which keeps the mapping alive until the reply has
  // been parsed.
  auto items = ZVParser::ListMapping::make(ZVRingtonesCollection::modelClassInfo());
  api->obtainEventsWithRange(
      range, isSafe_,
      [weak, finish, items](const std::optional<Value>& reply, const OptionalError& error) {
        auto self = weak.lock();
        if (!self) return;
        // A missing reply without an error still has to end as a failure, so it gets the default
        // error.
        if (error || !reply) return finish(error ? error : ZVError::defaultError());
        ZVAPIv3ItemsResponse response(*reply, *items);
        auto collections = response.parsedResponceOf<ZVRingtonesCollection>();
        if (!response.success() || !collections)
          return finish(ZVError::defaultErrorWithDomain(self->errorDomain()));
        // The server answered: a failed local save does not make the next activation fetch.
        self->rememberLatestCollectionsUpdateDate();

        platform::store::ModelList models(collections->begin(), collections->end());
        self->cache()->saveEntities(
            models, Predicate::greater(ZVStoreModel::kCollectionIDAttribute, 0), false,
            [weak, finish, collections](bool success, OptionalError error) {
              auto self = weak.lock();
              if (!self) return;
              // A save that reports failure without an error would otherwise pass for a success.
              if (!error && !success) error = ZVError::defaultError();
              platform::store::ModelList members;
              for (const auto& collection : *collections) {
                collection->updateRingtonesCollectionID();
                for (const auto& ringtone :
                     collection->ringtones().value_or(std::vector<ZVZorvikRingtonePtr>()))
                  members.push_back(ringtone);
              }
              // The members are saved even when saving the collections failed; that earlier error
              // travels along in the capture.
              self->ringtoneCache_->saveEntities(
                  members, Predicate::greater(ZVStoreModel::kItemIDAttribute, 0), false,
                  [weak, finish, error](bool success, OptionalError ringtoneError) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!ringtoneError && !success) ringtoneError = ZVError::defaultError();
                    // If both saves fail, the caller hears of the collections' error.
                    OptionalError first = error ? error : ringtoneError;
                    // The caller hears of the fetch once the re-read list is in place.
                    self->fetchUserEntitiesWithCompletion([finish, first](bool) { finish(first); });
                  });
            });
      },
      items->reader());
}

void ZVRingtonesCollectionEntityService::fetchUserEntitiesWithCompletion(
    BoolCompletion completion) {
  auto weak = weakSelf<ZVRingtonesCollectionEntityService>();
  // The null predicate sets no filter, and false sorts release_date in descending order.
  cache()->entitiesWithPredicate(
      nullptr, {platform::store::SortDescriptor{"release_date", false}},
      [weak, completion](std::optional<platform::store::ModelList> models, OptionalError error) {
        auto self = weak.lock();
        // Unlike the fetch, this calls the completion even when the service is gone, with false.
        if (!self || !models || error) {
          if (completion) completion(false);
          return;
        }
        // The list is replaced before the notification, so observers that read events() see the
        // new one. The recount needs the new list as well.
        self->events_ = modelsOf<ZVRingtonesCollection>(*models);
        self->notifyEntitiesListChanged();
        self->updateNewEventsCount();
        if (completion) completion(true);
      });
}

void ZVRingtonesCollectionEntityService::updateCollectionsIfNeeded() {
  auto last = getLatestCollectionsUpdateDate();
  // Without a stored date nothing is fetched, so the first fetch has to come from a direct call of
  // obtainEventsWithRange, which stores the date on success.
  if (!last) return;
  // An age of exactly 86,400 seconds already fetches, 86,399 does not. A failed reply leaves the
  // date as it was, so the next call tries again.
  if (platform::Clock::current()->now().timeIntervalSince(*last) >= kRefreshInterval)
    obtainEventsWithRange(ZVRange{0, 1'000'000}, nullptr);
}

// The flags change at once on the objects that events_ shares, before anything is saved.
void ZVRingtonesCollectionEntityService::markAllCollectionsAsReaded() {
  platform::store::ModelList models;
  for (const auto& collection : events_) {
    collection->setIsNew(false);
    models.push_back(collection);
  }
  auto weak = weakSelf<ZVRingtonesCollectionEntityService>();
  // The re-read follows whatever the save's result, so the list and the count end up matching what
  // is really stored.
  cache()->saveEntities(models, Predicate::greater(ZVStoreModel::kCollectionIDAttribute, 0), false,
                        [weak](bool, const OptionalError&) {
                          if (auto self = weak.lock())
                            self->fetchUserEntitiesWithCompletion(nullptr);
                        });
  // Clears the count without waiting for the save and the re-read.
  numberOfNewEvents_.set(0);
}

void ZVRingtonesCollectionEntityService::updateNewEventsCount() {
  int count = 0;
  // A collection whose flag is missing counts as seen.
  for (const auto& collection : events_)
    if (collection->isNew().value_or(false)) ++count;
  numberOfNewEvents_.set(count);
}

void ZVRingtonesCollectionEntityService::rememberLatestCollectionsUpdateDate() {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  // Takes the time from the same Clock that updateCollectionsIfNeeded compares with, so both
  // follow a replaced clock.
  defaults->setObject(platform::Clock::current()->now(), kLatestUpdateKey);
  defaults->synchronize();
}

// Gives nullopt when the key holds no date, which updateCollectionsIfNeeded takes as a reason not
// to fetch.
std::optional<platform::Date> ZVRingtonesCollectionEntityService::getLatestCollectionsUpdateDate()
    const {
  return platform::UserDefaults::standardUserDefaults()->objectForKey(kLatestUpdateKey).date();
}
