#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/ZVWallpaper.h"
#include "app/model/ZVWallpapersCategory.h"
#include "app/services/ZVEntityService.h"
#include "platform/foundation/Error.h"

// What the wallpaper screens use of the wallpaper-category and wallpaper entity services. The
// default one forwards to the shared service layer; tests install their own. Main thread only;
// announcements reach observers on the main queue.
class ZVWallpaperCatalogue {
 public:
  using Categories = std::vector<ZVWallpapersCategoryPtr>;
  using Wallpapers = std::vector<ZVWallpaperPtr>;
  // (whether a next page exists, error)
  using PageHandler = std::function<void(bool, const platform::OptionalError&)>;

  virtual ~ZVWallpaperCatalogue() = default;

  // The installed catalogue, else the one over ZVServiceLayer::sharedService().
  static std::shared_ptr<ZVWallpaperCatalogue> current();
  static void setCurrent(std::shared_ptr<ZVWallpaperCatalogue> catalogue);

  virtual void addCategoriesObserver(const std::shared_ptr<ZVEntityServiceObserver>& observer) = 0;
  virtual void removeCategoriesObserver(const void* observer) = 0;
  virtual void fetchWallpaperCategories() = 0;
  virtual const Categories& wallpaperCategories() const = 0;

  virtual void addWallpapersObserver(const std::shared_ptr<ZVEntityServiceObserver>& observer) = 0;
  virtual void removeWallpapersObserver(const void* observer) = 0;
  virtual void fetchWallpapersFromDataBaseForCategoryID(std::int64_t categoryID) = 0;
  virtual void fetchWallpapersForCategoryID(std::int64_t categoryID, std::int32_t page,
                                            PageHandler handler) = 0;
  virtual const Wallpapers& wallpapersArray() const = 0;
  virtual void dislikeWallpaperByID(const std::optional<std::int64_t>& itemID) = 0;
};
