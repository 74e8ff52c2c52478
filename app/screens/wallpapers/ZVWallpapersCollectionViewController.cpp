/*
 * Shows one category's wallpapers from two sources: rows already stored, and pages fetched as the
 * user scrolls. Both reach the grid through entitiesListChanged, while the reply to a page request
 * only updates the paging state and the failure flags. Building the loading cell is what asks for
 * the next page, so reloading the grid also drives the paging. A set of category ids shared by all
 * these screens prevents double requests. The long press runs apart from this, with a peek and a
 * timer that endPeek clears together.
 */
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"

#include <algorithm>
#include <set>

#include "app/screens/wallpapers/WallpaperImages.h"
#include "app/screens/wallpapers/WallpaperLayout.h"
#include "app/screens/wallpapers/WallpaperText.h"
#include "app/screens/wallpapers/ZVWallpaperCollectionViewCell.h"
#include "app/screens/wallpapers/ZVWallpaperPreviewViewController.h"
#include "app/screens/wallpapers/ZVWallpaperViewController.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"

using platform::ui::CollectionView;
using platform::ui::IndexPath;
using platform::ui::Point;
using platform::ui::Size;

namespace {

// The categories (by id) whose page request has not been answered yet.
std::set<std::int64_t>& pagesInFlight() {
  // One set serves every grid screen, so a request begun by a closed screen still blocks a second
  // one for the same category. It has no lock and relies on main-thread use.
  static std::set<std::int64_t> ids;
  return ids;
}

}  // namespace

std::shared_ptr<ZVWallpapersCollectionViewController> ZVWallpapersCollectionViewController::make() {
  std::shared_ptr<ZVWallpapersCollectionViewController> screen(
      new ZVWallpapersCollectionViewController);
  screen->catalogue_->addWallpapersObserver(screen);
  return screen;
}

ZVWallpapersCollectionViewController::ZVWallpapersCollectionViewController()
    : catalogue_(ZVWallpaperCatalogue::current()) {}

ZVWallpapersCollectionViewController::~ZVWallpapersCollectionViewController() {
  catalogue_->removeWallpapersObserver(static_cast<const ZVEntityServiceObserver*>(this));
}

Size ZVWallpapersCollectionViewController::cellSizeForWidth(double width) {
  // Three cells take up the width less 30, which leaves 30 for gaps and insets. A grid 375 wide
  // gives 375 / 3 - 10 = 115 and 115 × 1.78 = 204.7. The height comes from the width after its
  // rounding to single precision.
  const double w = wallpaper_layout::singlePrecision(width / 3 - 10);
  return {w, wallpaper_layout::singlePrecision(w * 1.78)};
}

void ZVWallpapersCollectionViewController::loadView() {
  auto root = wallpaper_layout::makeRootView();
  collectionView_ = wallpaper_layout::makeGrid(root->bounds(), wallpaper_layout::kWallpapersInset);
  collectionView_->registerCell(
      ZVWallpaperCollectionViewCell::kReuseIdentifier,
      [](const std::string&) -> std::shared_ptr<platform::ui::CollectionViewCell> {
        return std::make_shared<ZVWallpaperCollectionViewCell>();
      });
  collectionView_->registerCell(
      ZVWallpaperLoadingCell::kReuseIdentifier,
      [](const std::string&) -> std::shared_ptr<platform::ui::CollectionViewCell> {
        return std::make_shared<ZVWallpaperLoadingCell>();
      });
  root->addSubview(collectionView_);
  setView(root);
  if (!adsHooks_) adsHooks_ = ZVNativeAdsHooks::hooksForGrid(shared_from_this(), collectionView_);
}

void ZVWallpapersCollectionViewController::viewDidLoad() {
  // A long press stands for the pressure preview, which every device here can make.
  std::weak_ptr<ZVWallpapersCollectionViewController> weak =
      std::static_pointer_cast<ZVWallpapersCollectionViewController>(shared_from_this());
  // The screen owns the recognizer, so the handler holds the screen weakly; a strong pointer would
  // keep both alive in a cycle.
  previewRecognizer_ =
      std::make_shared<platform::ui::LongPressGestureRecognizer>([weak](auto& recognizer) {
        if (auto self = weak.lock()) self->previewPressChanged(recognizer);
      });
  view()->addGestureRecognizer(previewRecognizer_);
  ZVAppTracker::trackWallpapersViewForCategoryName(
      currentCategory_ ? currentCategory_->name().value_or("") : "");
  auto self = std::static_pointer_cast<ZVWallpapersCollectionViewController>(shared_from_this());
  collectionView_->setDelegate(
      std::static_pointer_cast<platform::ui::CollectionViewDelegate>(self));
  collectionView_->setDataSource(
      std::static_pointer_cast<platform::ui::CollectionViewDataSource>(self));
  // Comes last, so that the grid already has its data source and delegate if the stored list is
  // announced during the call.
  prepareWithCategory();
}

void ZVWallpapersCollectionViewController::prepareWithCategory() {
  if (!currentCategory_) return;
  setTitle(wallpaperText(currentCategory_->name().value_or("")));
  // A category without an id still gets its title, but nothing can be read or asked for.
  if (!currentCategory_->itemID()) return;
  catalogue_->fetchWallpapersFromDataBaseForCategoryID(*currentCategory_->itemID());
  // Past page 0 nothing is requested here: with the category at page 3, the stored rows appear and
  // page 3 is asked for once the loading cell is shown.
  if (currentCategory_->page() == 0) fetchEntities();
}

bool ZVWallpapersCollectionViewController::pageInFlight() const {
  return currentCategory_ && currentCategory_->itemID() &&
         pagesInFlight().count(*currentCategory_->itemID()) > 0;
}

void ZVWallpapersCollectionViewController::fetchEntities() {
  if (!currentCategory_ || !currentCategory_->itemID()) return;
  const std::int64_t categoryID = *currentCategory_->itemID();
  // The id is entered before the request goes out, so a reply arriving within the call finds it to
  // erase. A second call for the same category ends here.
  if (!pagesInFlight().insert(categoryID).second) return;
  // The page is fixed now, so the reply advances from the page it answers, whatever the category
  // holds by then.
  const std::int32_t requested = currentCategory_->page();
  // The category is held, not the screen: the answer updates the paging state even when the
  // screen has been closed meanwhile.
  auto category = currentCategory_;
  std::weak_ptr<ZVWallpapersCollectionViewController> weak =
      std::static_pointer_cast<ZVWallpapersCollectionViewController>(shared_from_this());
  catalogue_->fetchWallpapersForCategoryID(
      categoryID, requested,
      [weak, category, categoryID, requested](bool hasNextPage,
                                              const platform::OptionalError& error) {
        // Erased before any return, or the category could never be asked for again. It also
        // precedes the reload below, which may build the loading cell and call fetchEntities for
        // the next page.
        pagesInFlight().erase(categoryID);
        if (!error) {
          // A reply to page 2 with more to come sets page 3. Without more, the page stays 2 and
          // the loading cell goes away. An error changes neither value, so a retry asks for the
          // same page.
          category->setNextPageExist(hasNextPage);
          if (hasNextPage) category->setPage(requested + 1);
        }
        auto self = weak.lock();
        // The screen may be gone or may have been given another category, whose flags this reply
        // must not touch.
        if (!self || self->currentCategory_ != category) return;
        self->pageFailed_ = error.has_value();
        self->pageError_ = error;
        self->retrying_ = false;
        if (self->collectionView_) self->collectionView_->reloadData();
      });
}

void ZVWallpapersCollectionViewController::entitiesListChanged() {
  // The service announces whichever category it read last; another grid's list is not ours.
  if (!currentCategory_) return;
  const auto& list = catalogue_->wallpapersArray();
  const auto& ours = currentCategory_->itemID();
  // One wallpaper with a different category id is enough to turn the whole list down, and the rows
  // shown so far stay.
  if (std::any_of(list.begin(), list.end(),
                  [&](const ZVWallpaperPtr& wallpaper) { return wallpaper->categoryID() != ours; }))
    return;
  // The screen keeps its own list, so its row count and cells still agree after the service reads
  // another category.
  wallpapers_ = list;
  if (collectionView_) collectionView_->reloadData();
}

bool ZVWallpapersCollectionViewController::showsLoadingCell() const {
  // The two flags matter when no next page is known, as when the very first page fails: the cell
  // must stay to show the failure, and then stay through the retry.
  return currentCategory_ && (currentCategory_->nextPageExist() || pageFailed_ || retrying_);
}

bool ZVWallpapersCollectionViewController::isLoadingRow(int row) const {
  // The loading row comes right after the wallpapers: with 21 of them, rows 0 to 20 are wallpapers
  // and row 21 is the loading cell. Before any list has come it is row 0.
  return showsLoadingCell() && row == static_cast<int>(wallpapers_ ? wallpapers_->size() : 0);
}

int ZVWallpapersCollectionViewController::numberOfItemsInSection(CollectionView&, int) {
  const int count = wallpapers_ ? static_cast<int>(wallpapers_->size()) : 0;
  return count + (showsLoadingCell() ? 1 : 0);
}

std::shared_ptr<platform::ui::CollectionViewCell>
ZVWallpapersCollectionViewController::cellForItemAtIndexPath(CollectionView& view,
                                                             const IndexPath& path) {
  if (isLoadingRow(path.row)) {
    auto cell = std::static_pointer_cast<ZVWallpaperLoadingCell>(
        view.dequeueReusableCell(ZVWallpaperLoadingCell::kReuseIdentifier, path));
    cell->setFailed(pageFailed_);
    // Building this cell again while a request runs is harmless, since fetchEntities turns repeats
    // away. After a failure nothing is asked here, or each reload would start the failed request
    // again.
    if (!pageFailed_) fetchEntities();
    return cell;
  }
  auto cell = std::static_pointer_cast<ZVWallpaperCollectionViewCell>(
      view.dequeueReusableCell(ZVWallpaperCollectionViewCell::kReuseIdentifier, path));
  const auto& wallpaper = (*wallpapers_)[static_cast<std::size_t>(path.row)];
  platform::ui::setImageWithURL(
      cell->wallpaperImageView(),
      platform::URL::fromString(wallpaper->previewURLString().value_or("")),
      wallpaperImage("Wallpaper-blnkst-2"));
  return cell;
}

void ZVWallpapersCollectionViewController::didSelectItemAtIndexPath(CollectionView&,
                                                                    const IndexPath& path) {
  if (isLoadingRow(path.row)) {
    // Only a failed page asks again, and only on this tap.
    if (!pageFailed_) return;
    // The flags change before fetchEntities, so a reply that arrives within the call has the last
    // word on them.
    pageFailed_ = false;
    pageError_.reset();
    retrying_ = true;
    fetchEntities();
    // Redraws the loading cell at once without its failed state; retrying_ keeps the row in the
    // count.
    collectionView_->reloadData();
    return;
  }
  // Guards the lookup below against a missing list and against a row outside the current one.
  if (!wallpapers_ || path.row < 0 || static_cast<std::size_t>(path.row) >= wallpapers_->size())
    return;
  auto screen = std::dynamic_pointer_cast<ZVWallpaperViewController>(
      platform::ui::SceneRegistry::shared().instantiate("ZVWallpaperViewController"));
  auto* navigation = navigationController();
  if (!screen || !navigation) return;
  screen->setCurrentWallpaper((*wallpapers_)[static_cast<std::size_t>(path.row)]);
  screen->setCategoryName(currentCategory_ ? currentCategory_->name().value_or("") : "");
  navigation->pushViewController(screen, true);
}

std::optional<Size> ZVWallpapersCollectionViewController::sizeForItemAtIndexPath(
    CollectionView& view, const IndexPath& path) {
  const double width = view.frame().size.width;
  // In a grid 320 wide the loading cell is 300 by 40, while a wallpaper is about 96.7 by 172.1.
  return isLoadingRow(path.row) ? loadingCellSizeForWidth(width) : cellSizeForWidth(width);
}

void ZVWallpapersCollectionViewController::setupMopub() {
  if (!adsHooks_) return;
  std::weak_ptr<CollectionView> grid = collectionView_;
  // Ads get the size of a wallpaper cell, computed from the grid's width at the time of asking and
  // not from the callback's argument.
  adsHooks_->setupNativeAdsForAdUnitID(
      kAdUnitID, {"ZVWallpaperNativeAdCell", [grid](double) {
                    auto view = grid.lock();
                    return cellSizeForWidth(view ? view->frame().size.width : 0);
                  }});
}

std::shared_ptr<ZVWallpaperPreviewViewController>
ZVWallpapersCollectionViewController::previewViewControllerForLocation(Point location) {
  auto preview = std::dynamic_pointer_cast<ZVWallpaperPreviewViewController>(
      platform::ui::SceneRegistry::shared().instantiate("ZVWallpaperPreviewViewController"));
  if (!preview) return nullptr;
  // Clears the frame left by the previous press, so a press that hits no wallpaper leaves no
  // source rectangle.
  sourceRect_.reset();
  // The press in the grid's content coordinates (its scroll offset included).
  const Point inGrid = collectionView_->convertPointFrom(location, view().get());
  // A press between cells or on the loading cell still returns a preview, only without an image.
  if (auto path = collectionView_->indexPathForItemAtPoint(inGrid);
      path && wallpapers_ && !isLoadingRow(path->row) &&
      static_cast<std::size_t>(path->row) < wallpapers_->size()) {
    const auto& wallpaper = (*wallpapers_)[static_cast<std::size_t>(path->row)];
    preview->setImageURL(platform::URL::fromString(wallpaper->previewURLString().value_or("")));
    if (auto attributes = collectionView_->layoutAttributesForItemAtIndexPath(*path))
      sourceRect_ = attributes->frame;
  }
  // The peek covers 80% of each side: a view of 375 by 667 gives 300 by 533.6.
  const auto frame = view()->frame();
  preview->setPreferredContentSize(Size{frame.size.width * 0.8, frame.size.height * 0.8});
  return preview;
}

void ZVWallpapersCollectionViewController::commitPreview(
    const std::shared_ptr<ZVWallpaperPreviewViewController>& preview) {
  // The reduced size belongs to the peek, so it is removed before the same controller is pushed as
  // a full screen.
  preview->setPreferredContentSize(std::nullopt);
  if (auto* navigation = navigationController()) navigation->pushViewController(preview, true);
}

void ZVWallpapersCollectionViewController::previewPressChanged(
    platform::ui::GestureRecognizer& recognizer) {
  using platform::ui::GestureState;
  // Only the start and the end of the press matter; movement in between falls through both
  // branches and leaves the peek and its timer alone.
  if (recognizer.state() == GestureState::Began) {
    peek_ = previewViewControllerForLocation(recognizer.locationInView(view().get()));
    if (!peek_) return;
    presentViewController(peek_, true);
    std::weak_ptr<ZVWallpapersCollectionViewController> weak =
        std::static_pointer_cast<ZVWallpapersCollectionViewController>(shared_from_this());
    // The timer fires once. Letting go earlier calls endPeek, which cancels it, so the peek closes
    // without opening the screen.
    commitTimer_ = platform::RunLoop::main().scheduleTimer(kPreviewCommitDelay, false,
                                                           [weak](platform::Timer&) {
                                                             auto self = weak.lock();
                                                             if (!self || !self->peek_) return;
                                                             // endPeek resets peek_, so a local pointer keeps the
                                                             // preview alive for commitPreview. The peek is
                                                             // dismissed first because the same controller is
                                                             // then pushed.
                                                             auto preview = self->peek_;
                                                             self->endPeek();
                                                             self->commitPreview(preview);
                                                           });
  } else if (recognizer.state() == GestureState::Ended ||
             recognizer.state() == GestureState::Cancelled) {
    endPeek();
  }
}

void ZVWallpapersCollectionViewController::endPeek() {
  // May be called again with nothing left to do: after the timer has opened the preview, lifting
  // the finger comes here once more and finds both pointers empty.
  if (commitTimer_) commitTimer_->invalidate();
  commitTimer_.reset();
  if (peek_ && peek_->presentingViewController()) peek_->dismissViewController(true);
  peek_.reset();
}
