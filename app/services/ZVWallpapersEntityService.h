#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/ZVWallpaper.h"
#include "app/services/ZVEntityService.h"

class ZVWallpaperCache;

// The wallpapers of one category, page by page, kept in the store; disliked wallpapers stay
// stored and hidden for good. A page replaces stored rows only with a successful, parsed reply;
// offline the stored copy stays and the page can be asked again. Used on the main thread.
class ZVWallpapersEntityService : public ZVEntityService {
 public:
  static constexpr const char* kNotificationName = "WallpapersListChanged";
  static constexpr std::int32_t kPageSize = 21;

  using Wallpapers = std::vector<ZVWallpaperPtr>;
  // (whether a next page exists, error)
  using PageHandler = std::function<void(bool, const platform::OptionalError&)>;

  static std::shared_ptr<ZVWallpapersEntityService> create();

  std::string observerNotificationName() const override { return kNotificationName; }
  std::string className() const override { return "ZVWallpapersEntityService"; }

  const std::shared_ptr<ZVWallpaperCache>& cache();
  void setCache(std::shared_ptr<ZVWallpaperCache> cache) { cache_ = std::move(cache); }

  // Asks for kPageSize + 1 wallpapers from page × kPageSize; the extra one tells whether a next
  // page exists and is not stored. Page 0 first drops the category's stored wallpapers that
  // were not disliked. The handler is called once, after wallpapersArray() has been re-read.
  void fetchWallpapersForCategoryID(std::int64_t categoryID, std::int32_t page,
                                    PageHandler handler);
  // Re-reads the category's wallpapers; the completion runs once the read has ended (the list
  // is kept as it was when the read failed).
  void fetchWallpapersFromDataBaseForCategoryID(std::int64_t categoryID,
                                                std::function<void()> completion = nullptr);
  void dislikeWallpaperByID(const std::optional<std::int64_t>& itemID);
  const Wallpapers& wallpapersArray() const { return wallpapersArray_; }

 private:
  ZVWallpapersEntityService() = default;
  std::shared_ptr<ZVWallpaperCache> cache_;
  Wallpapers wallpapersArray_;
};
