/*
 * Provides the catalogue that the wallpaper screens talk to. The default implementation keeps no
 * state: it looks up the shared service layer on each call and forwards to the category service or
 * the wallpaper service. current() creates that default when nothing is installed, and
 * setCurrent() puts another in its place. The mutex covers this exchange and the lazy creation,
 * not the calls made on the catalogue itself.
 */
#include "app/screens/wallpapers/ZVWallpaperCatalogue.h"

#include <mutex>

#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVWallpapersCategoryEntityService.h"
#include "app/services/ZVWallpapersEntityService.h"

namespace {

// The catalogue over the app's entity services.
class ServiceLayerCatalogue : public ZVWallpaperCatalogue {
 public:
  void addCategoriesObserver(const std::shared_ptr<ZVEntityServiceObserver>& observer) override {
    categories()->addEntityServiceObserver(observer);
  }
  void removeCategoriesObserver(const void* observer) override {
    categories()->removeEntityServiceObserver(observer);
  }
  void fetchWallpaperCategories() override { categories()->fetchWallpaperCategories(); }
  const Categories& wallpaperCategories() const override {
    return categories()->wallpaperCategories();
  }

  void addWallpapersObserver(const std::shared_ptr<ZVEntityServiceObserver>& observer) override {
    wallpapers()->addEntityServiceObserver(observer);
  }
  void removeWallpapersObserver(const void* observer) override {
    wallpapers()->removeEntityServiceObserver(observer);
  }
  void fetchWallpapersFromDataBaseForCategoryID(std::int64_t categoryID) override {
    wallpapers()->fetchWallpapersFromDataBaseForCategoryID(categoryID);
  }
  void fetchWallpapersForCategoryID(std::int64_t categoryID, std::int32_t page,
                                    PageHandler handler) override {
    wallpapers()->fetchWallpapersForCategoryID(categoryID, page, std::move(handler));
  }
  const Wallpapers& wallpapersArray() const override { return wallpapers()->wallpapersArray(); }
  void dislikeWallpaperByID(const std::optional<std::int64_t>& itemID) override {
    wallpapers()->dislikeWallpaperByID(itemID);
  }

 private:
  // Fetched anew for each call, so the forwarder holds no service pointer of its own.
  static const std::shared_ptr<ZVWallpapersCategoryEntityService>& categories() {
    return ZVServiceLayer::sharedService()->wallpapersCategoryEntityService();
  }
  static const std::shared_ptr<ZVWallpapersEntityService>& wallpapers() {
    return ZVServiceLayer::sharedService()->wallpapersEntityService();
  }
};

// Guards installed.
std::mutex mutex;
std::shared_ptr<ZVWallpaperCatalogue> installed;

}  // namespace

// The pointer is copied under the lock, so a caller keeps its catalogue alive even when
// setCurrent() replaces it later.
std::shared_ptr<ZVWallpaperCatalogue> ZVWallpaperCatalogue::current() {
  std::lock_guard lock(mutex);
  if (!installed) installed = std::make_shared<ServiceLayerCatalogue>();
  return installed;
}

// Null empties the slot, and the next current() builds the forwarding default again. Earlier
// holders keep what they have: ZVWallpaperViewController asks once, at construction, so a
// replacement must be installed before that screen is made.
void ZVWallpaperCatalogue::setCurrent(std::shared_ptr<ZVWallpaperCatalogue> catalogue) {
  std::lock_guard lock(mutex);
  installed = std::move(catalogue);
}
