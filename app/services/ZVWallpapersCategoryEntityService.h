#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/ZVWallpapersCategory.h"
#include "app/services/ZVEntityService.h"

class ZVWallpapersCategoryCache;

// The wallpaper categories, kept in the store. A refresh replaces the stored categories only
// with a successful, parsed reply; otherwise the stored copy stays. Used on the main thread.
class ZVWallpapersCategoryEntityService : public ZVEntityService {
 public:
  static constexpr const char* kNotificationName = "WallpapersCategoriesListChanged";
  using Categories = std::vector<std::shared_ptr<ZVWallpapersCategory>>;
  using CategoryHandler = std::function<void(const std::shared_ptr<ZVWallpapersCategory>&,
                                             const platform::OptionalError&)>;

  static std::shared_ptr<ZVWallpapersCategoryEntityService> create();

  std::string observerNotificationName() const override { return kNotificationName; }
  std::string className() const override { return "ZVWallpapersCategoryEntityService"; }

  const std::shared_ptr<ZVWallpapersCategoryCache>& cache();
  void setCache(std::shared_ptr<ZVWallpapersCategoryCache> cache) { cache_ = std::move(cache); }

  // The stored copy first, then the server's.
  void fetchWallpaperCategories();
  void fetchCategoriesFromDataBase();
  void fetchCategoriesFromServer();
  // From the list as last read: (category or null, nullopt); a missing id gives an error.
  void obtainByID(const std::optional<std::int64_t>& itemID, CategoryHandler handler);
  const Categories& wallpaperCategories() const { return wallpaperCategories_; }
  // Why the last fetch from the server ended without a stored list (the request failed, its
  // reply was not a list, or the store refused it); none while one is on its way or after one
  // that was stored.
  const platform::OptionalError& fetchError() const { return fetchError_; }

 private:
  ZVWallpapersCategoryEntityService() = default;
  std::shared_ptr<ZVWallpapersCategoryCache> cache_;
  Categories wallpaperCategories_;
  platform::OptionalError fetchError_;
};
