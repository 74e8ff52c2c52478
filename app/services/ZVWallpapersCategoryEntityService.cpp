/*
 * Keeps the list of wallpaper categories in step with the store and the server. A server reply
 * does not go straight into the list: it is saved to the cache and then read back by
 * fetchCategoriesFromDataBase(), the one place that sets the list and notifies observers.
 * Callbacks hold the service weakly and do nothing once it is gone.
 */
#include "app/services/ZVWallpapersCategoryEntityService.h"

#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/model/ZVAPIv3Response.h"
#include "app/store/ZVStoreModel.h"
#include "app/store/ZVWallpapersCategoryCache.h"
#include "platform/store/SqliteStore.h"

using platform::OptionalError;
using platform::Value;

std::shared_ptr<ZVWallpapersCategoryEntityService> ZVWallpapersCategoryEntityService::create() {
  return std::shared_ptr<ZVWallpapersCategoryEntityService>(new ZVWallpapersCategoryEntityService);
}

const std::shared_ptr<ZVWallpapersCategoryCache>& ZVWallpapersCategoryEntityService::cache() {
  if (!cache_) cache_ = std::make_shared<ZVWallpapersCategoryCache>();
  return cache_;
}

void ZVWallpapersCategoryEntityService::fetchWallpaperCategories() {
  fetchCategoriesFromDataBase();
  fetchCategoriesFromServer();
}

void ZVWallpapersCategoryEntityService::fetchCategoriesFromDataBase() {
  auto weak = weakSelf<ZVWallpapersCategoryEntityService>();
  cache()->entitiesWithPredicate(
      nullptr, {platform::store::SortDescriptor{ZVStoreModel::kCreationTimeStampAttribute, true}},
      [weak](std::optional<platform::store::ModelList> models, OptionalError error) {
        auto self = weak.lock();
        // A failed read keeps the earlier list, notifies nobody and leaves fetchError_ as it was.
        if (!self || !models || error) return;
        self->wallpaperCategories_ = modelsOf<ZVWallpapersCategory>(*models);
        self->notifyEntitiesListChanged();
      });
}

void ZVWallpapersCategoryEntityService::fetchCategoriesFromServer() {
  // The cast gives null when no transport is set or it is of another kind. The fetch then ends
  // before fetchError_ is reset, so an earlier error remains.
  auto api = std::dynamic_pointer_cast<ZVZorvikAPIv3ServerTransport>(transport());
  if (!api) return;
  fetchError_.reset();
  auto weak = weakSelf<ZVWallpapersCategoryEntityService>();
  auto failed = [weak](const OptionalError& error) {
    // Always leaves an error behind, even when the caller has none to pass, as with a save that
    // reports only success == false.
    if (auto self = weak.lock()) self->fetchError_ = error ? error : ZVError::defaultError();
  };
  // The callback shares ownership of the mapping, since the reply may be parsed after this method
  // has returned.
  auto items = ZVParser::ListMapping::make(ZVWallpapersCategory::modelClassInfo());
  api->obtainWallpaperCategories(
      [weak, failed, items](const std::optional<Value>& reply, const OptionalError& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error || !reply) return failed(error);
        ZVAPIv3ItemsResponse response(*reply, *items);
        // Checked before the clean-up, so a refused or unreadable reply never touches the stored
        // categories.
        if (!response.success() || !response.parsedResponce())
          return failed(ZVError::defaultErrorWithDomain(self->errorDomain()));
        // The clean-up is saved together with the new list, or rolled back with it.
        if (auto cleanUpError = self->cache()->cleanUp()) return failed(cleanUpError);
        self->cache()->saveEntities(*response.parsedResponce(),
                                    [weak, failed](bool success, OptionalError error) {
                                      auto self = weak.lock();
                                      if (!self) return;
                                      if (!success || error) return failed(error);
                                      self->fetchCategoriesFromDataBase();
                                    });
      },
      items->reader());
}

void ZVWallpapersCategoryEntityService::obtainByID(const std::optional<std::int64_t>& itemID,
                                                   CategoryHandler handler) {
  if (!handler) return;
  if (!itemID) return handler(nullptr, makeError("No entities by sended id."));
  for (const auto& category : wallpaperCategories_)
    if (category->itemID() == itemID) return handler(category, std::nullopt);
  // An unknown id is not an error. The same answer comes back for any id before the first read has
  // filled the list.
  handler(nullptr, std::nullopt);
}
