/*
 * Connects the category catalogue to a grid through an adapter. Loading the view attaches the
 * adapter, starts the spinner and asks for the categories; each announcement then comes back
 * through entitiesListChanged, which hands the list to the adapter and reloads the grid. Taps
 * return through categorySelected, which pushes the wallpaper grid. The adapter and the spinner
 * are built on first use.
 */
#include "app/screens/wallpapers/ZVWallpapersCategoryCollectionViewController.h"

#include "app/screens/wallpapers/WallpaperImages.h"
#include "app/screens/wallpapers/WallpaperLayout.h"
#include "app/screens/wallpapers/ZVWallpapersCategoryCell.h"
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"

using platform::ui::ActivityIndicatorView;

std::shared_ptr<ZVWallpapersCategoryCollectionViewController>
ZVWallpapersCategoryCollectionViewController::make() {
  std::shared_ptr<ZVWallpapersCategoryCollectionViewController> screen(
      new ZVWallpapersCategoryCollectionViewController);
  // Registration needs a shared pointer to the screen, which does not exist yet inside the
  // constructor.
  screen->catalogue_->addCategoriesObserver(screen);
  return screen;
}

ZVWallpapersCategoryCollectionViewController::ZVWallpapersCategoryCollectionViewController()
    : catalogue_(ZVWallpaperCatalogue::current()) {}

ZVWallpapersCategoryCollectionViewController::~ZVWallpapersCategoryCollectionViewController() {
  // No shared pointer to the screen can be had during destruction, so the observer is named by its
  // raw base pointer.
  catalogue_->removeCategoriesObserver(static_cast<const ZVEntityServiceObserver*>(this));
}

const std::shared_ptr<ZVWallpaperCategoriesCollectionViewAdapter>&
ZVWallpapersCategoryCollectionViewController::adapter() {
  // Built on first use, because shared_from_this() works only once a shared pointer owns the
  // screen.
  if (!adapter_) {
    adapter_ = std::make_shared<ZVWallpaperCategoriesCollectionViewAdapter>();
    adapter_->setDelegate(
        std::dynamic_pointer_cast<ZVWallpaperCategoriesAdapterDelegate>(shared_from_this()));
  }
  return adapter_;
}

const std::shared_ptr<ActivityIndicatorView>&
ZVWallpapersCategoryCollectionViewController::spinner() {
  if (!spinner_) {
    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner_->setHidesWhenStopped(true);
    // Kept in the middle of the view whatever its size.
    auto root = view();
    spinner_->setCenter({root->bounds().size.width / 2, root->bounds().size.height / 2});
    spinner_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleLeftMargin |
                                  platform::ui::kAutoresizingFlexibleRightMargin |
                                  platform::ui::kAutoresizingFlexibleTopMargin |
                                  platform::ui::kAutoresizingFlexibleBottomMargin);
    root->addSubview(spinner_);
    root->bringSubviewToFront(spinner_);
  }
  return spinner_;
}

void ZVWallpapersCategoryCollectionViewController::loadView() {
  auto root = wallpaper_layout::makeRootView();
  collectionView_ = wallpaper_layout::makeGrid(root->bounds(), wallpaper_layout::kCategoriesInset);
  collectionView_->registerCell(
      ZVWallpapersCategoryCell::kReuseIdentifier,
      [](const std::string&) -> std::shared_ptr<platform::ui::CollectionViewCell> {
        return std::make_shared<ZVWallpapersCategoryCell>();
      });
  root->addSubview(collectionView_);
  setView(root);
  // Hooks installed beforehand through setNativeAdsHooks are kept, and the default ones are made
  // only when there are none.
  if (!adsHooks_) adsHooks_ = ZVNativeAdsHooks::hooksForGrid(shared_from_this(), collectionView_);
}

void ZVWallpapersCategoryCollectionViewController::viewDidLoad() {
  if (auto* navigation = navigationController())
    navigation->tabBarItem().selectedImage = wallpaperImage("ic_wallpapers_active");
  collectionView_->setDataSource(adapter());
  collectionView_->setDelegate(adapter());
  // The spinner starts before the fetch, so an announcement made during the fetch call can stop
  // it. Started afterwards, it would go on turning over a filled grid.
  spinner()->startAnimating();
  catalogue_->fetchWallpaperCategories();
}

void ZVWallpapersCategoryCollectionViewController::viewWillAppear(bool) {
  ZVAppTracker::trackWallpapersCategoriesView();
}

void ZVWallpapersCategoryCollectionViewController::entitiesListChanged() {
  // Tests the field instead of calling spinner(), which would build the spinner and ask for the
  // view. Observation starts in make(), so an announcement can come before the view is loaded; the
  // adapter keeps that list for later.
  if (spinner_ && spinner_->isAnimating()) spinner_->stopAnimating();
  adapter()->setCategoriesArray(catalogue_->wallpaperCategories());
  if (collectionView_) collectionView_->reloadData();
}

void ZVWallpapersCategoryCollectionViewController::categorySelected(
    const ZVWallpapersCategoryPtr& category) {
  auto grid = std::dynamic_pointer_cast<ZVWallpapersCollectionViewController>(
      platform::ui::SceneRegistry::shared().instantiate("ZVWallpapersCollectionViewController"));
  auto* navigation = navigationController();
  if (!grid || !navigation) return;
  // The category must be set before the push, because the pushed screen reads it in viewDidLoad
  // for its title, tracking and first request.
  grid->setCurrentCategory(category);
  navigation->pushViewController(grid, true);
}

void ZVWallpapersCategoryCollectionViewController::setupMopub() {
  if (!adsHooks_) return;
  std::weak_ptr<platform::ui::CollectionView> grid = collectionView_;
  ZVNativeAdRendererSettings settings{"ZVWallpaperNativeAdCell", [grid](double) {
                                        auto view = grid.lock();
                                        const double width = view ? view->frame().size.width : 0;
                                        // Half the grid's width less 15: a grid 320 wide gives 145
                                        // by 284.925. The width is read when the size is asked
                                        // for, and the weak pointer keeps this callback from
                                        // holding the grid alive.
                                        const double w = width * 0.5 - 15;
                                        return platform::ui::Size{w, w * 1.965};
                                      }};
  adsHooks_->setupNativeAdsForAdUnitID(kAdUnitID, settings);
}
