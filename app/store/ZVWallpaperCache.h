#pragma once

#include "app/model/ZVWallpaper.h"
#include "app/store/ZVCache.h"

// The stored wallpapers of the visited categories. Wallpapers the user disliked stay for good
// and are never stored again.
class ZVWallpaperCache : public ZVCache {
 public:
  std::string errorDomain() const override { return "viz.vesk.Zorvik.ZVWallpaperCache"; }
  std::string entityClassName() const override { return "ZVWallpaper"; }
  std::string managedObjectClassName() const override { return "ZVWallpaperManagedObject"; }
  const platform::store::ModelClass& entityClass() const override {
    return ZVWallpaper::modelClassInfo();
  }

  // Inserts the wallpapers that have a picture for this screen and were never disliked.
  void saveEntities(const platform::store::ModelList& entities, SaveCompletion completion) override;
  using ZVCache::saveEntities;
  // Deletes every stored wallpaper, disliked ones included; no save.
  platform::OptionalError cleanUp();
};
