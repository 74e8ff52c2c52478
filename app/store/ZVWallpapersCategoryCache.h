#pragma once

#include "app/model/ZVWallpapersCategory.h"
#include "app/store/ZVCache.h"

// The stored wallpaper categories, replaced by each refresh.
class ZVWallpapersCategoryCache : public ZVCache {
 public:
  std::string errorDomain() const override { return "viz.vesk.Zorvik.ZVWallpapersCategoryCache"; }
  std::string entityClassName() const override { return "ZVWallpapersCategory"; }
  std::string managedObjectClassName() const override {
    return "ZVWallpapersCategoryManagedObject";
  }
  const platform::store::ModelClass& entityClass() const override {
    return ZVWallpapersCategory::modelClassInfo();
  }

  // Deletes every stored category; no save (the next save carries it).
  platform::OptionalError cleanUp();
};
