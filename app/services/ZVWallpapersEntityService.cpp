/*
 * Brings one category's wallpapers from the server into the store and publishes what the store
 * then holds. A page fetch parses the reply, saves it through the cache and re-reads the database;
 * that read is where wallpapersArray_ is assigned, so the list mirrors stored rows rather than
 * replies. A dislike takes the same road: update the row, then re-read. Callbacks hold the service
 * weakly, so a pending request does not keep it alive.
 */
#include "app/services/ZVWallpapersEntityService.h"

#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/model/ZVAPIv3Response.h"
#include "app/store/ZVStoreModel.h"
#include "app/store/ZVWallpaperCache.h"
#include "platform/store/Predicate.h"
#include "platform/store/SqliteStore.h"

using platform::OptionalError;
using platform::Value;
using platform::store::Predicate;

std::shared_ptr<ZVWallpapersEntityService> ZVWallpapersEntityService::create() {
  return std::shared_ptr<ZVWallpapersEntityService>(new ZVWallpapersEntityService);
}

const std::shared_ptr<ZVWallpaperCache>& ZVWallpapersEntityService::cache() {
  if (!cache_) cache_ = std::make_shared<ZVWallpaperCache>();
  return cache_;
}

void ZVWallpapersEntityService::fetchWallpapersForCategoryID(std::int64_t categoryID,
                                                             std::int32_t page,
                                                             PageHandler handler) {
  auto finish = [handler](bool next, const OptionalError& error) {
    if (handler) handler(next, error);
  };
  auto api = std::dynamic_pointer_cast<ZVZorvikAPIv3ServerTransport>(transport());
  // A negative page or a transport of another type is answered at once, inside this call, and no
  // request goes out.
  if (!api || page < 0) return finish(false, ZVError::defaultErrorWithDomain(errorDomain()));
  auto weak = weakSelf<ZVWallpapersEntityService>();
  auto items = ZVParser::ListMapping::make(ZVWallpaper::modelClassInfo());
  // Page 2, for example, asks for offset 2 × 21 = 42 and length 22.
  api->obtainWallpapersForCategoryID(
      std::to_string(categoryID), ZVRange{page * kPageSize, kPageSize + 1},
      [weak, finish, categoryID, page, items](const std::optional<Value>& reply,
                                              const OptionalError& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error || !reply) return finish(false, error ? error : ZVError::defaultError());
        ZVAPIv3ItemsResponse response(*reply, *items);
        auto list = response.parsedResponce();
        if (!response.success() || !list)
          return finish(false, ZVError::defaultErrorWithDomain(self->errorDomain()));
        // 22 items give next = true and are cut to 21; 21 or fewer give false and stay whole. The
        // cut item is the first one of the following page's range, so it arrives again there.
        bool next = list->size() > static_cast<std::size_t>(kPageSize);
        if (next) list->resize(kPageSize);
        if (page == 0) {
          // Saved together with the new first page, or rolled back with it.
          if (auto dropError = self->cache()->deleteWallpapersForCategoryID(categoryID))
            return finish(false, dropError);
        }
        self->cache()->saveEntities(
            *list, [weak, finish, categoryID, next](bool success, OptionalError error) {
              auto self = weak.lock();
              if (!self) return;
              if (!error && !success) error = ZVError::defaultError();
              // The re-read also runs after a failed save; the save's error is carried along and
              // reaches the handler once the read has ended.
              self->fetchWallpapersFromDataBaseForCategoryID(
                  categoryID, [finish, next, error] { finish(next, error); });
            });
      },
      items->reader());
}

void ZVWallpapersEntityService::fetchWallpapersFromDataBaseForCategoryID(
    std::int64_t categoryID, std::function<void()> completion) {
  auto weak = weakSelf<ZVWallpapersEntityService>();
  cache()->entitiesWithPredicate(
      Predicate::andPredicate({Predicate::equal(ZVStoreModel::kCategoryIDAttribute, categoryID),
                               Predicate::isNull(ZVStoreModel::kDislikedAttribute)}),
      {platform::store::SortDescriptor{ZVStoreModel::kCreationTimeStampAttribute, true}},
      [weak, completion](std::optional<platform::store::ModelList> models, OptionalError error) {
        auto self = weak.lock();
        // A failed read sends no notification, but the completion below still runs, because the
        // page handler hangs on it.
        if (self && models && !error) {
          self->wallpapersArray_ = modelsOf<ZVWallpaper>(*models);
          self->notifyEntitiesListChanged();
        }
        if (completion) completion();
      });
}

void ZVWallpapersEntityService::dislikeWallpaperByID(const std::optional<std::int64_t>& itemID) {
  if (!itemID) return;
  for (const auto& wallpaper : wallpapersArray_) {
    // itemID holds a value here, so a wallpaper without an id cannot match.
    if (wallpaper->itemID() != itemID) continue;
    wallpaper->setDisliked(true);
    auto weak = weakSelf<ZVWallpapersEntityService>();
    auto categoryID = wallpaper->categoryID().value_or(0);
    cache()->updateWallpaperInDataBase(
        wallpaper, [weak, categoryID](bool success, OptionalError error) {
          auto self = weak.lock();
          // The wallpaper leaves the list only through this re-read, so a failed update leaves it
          // listed.
          if (self && success && !error) self->fetchWallpapersFromDataBaseForCategoryID(categoryID);
        });
    return;
  }
}
