/*
 * Drives the wallpapers grid through a navigation stack and window, while a fake catalogue holds
 * each page request until the test answers it, well or with a failure. A test sets how many
 * wallpapers the server has under a category id, opens the grid, then calls answerPage() and
 * settle() before reading the result. Scrolling to the end shows the loading cell, which asks for
 * the next page of 21. Paging state outlives a grid, so two of the tests reopen the same category.
 */
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"

#include "app/screens/wallpapers/WallpaperScreensTestSupport.h"
#include "app/screens/wallpapers/ZVWallpaperCategoriesCollectionViewAdapter.h"
#include "app/screens/wallpapers/ZVWallpaperCollectionViewCell.h"
#include "app/screens/wallpapers/ZVWallpaperPreviewViewController.h"
#include "app/screens/wallpapers/ZVWallpaperViewController.h"

using platform::ui::IndexPath;
using platform::ui::Point;
using wallpapertest::FakeCatalogue;

namespace {

class WallpapersGridTest : public wallpapertest::WallpaperScreenTest {
 protected:
  // The empty root screen gives close() something to pop back to, so one test can open and close
  // several grids.
  WallpapersGridTest() { show(std::make_shared<platform::ui::ViewController>()); }

  // Opens the category's grid as the categories screen does.
  std::shared_ptr<ZVWallpapersCollectionViewController> open(const ZVWallpapersCategoryPtr& c) {
    auto grid = std::dynamic_pointer_cast<ZVWallpapersCollectionViewController>(
        platform::ui::SceneRegistry::shared().instantiate("ZVWallpapersCollectionViewController"));
    // Set before the push: once shown, the grid asks for page 0 of its category, so it must
    // already know which one.
    grid->setCurrentCategory(c);
    nav_->pushViewController(grid, false);
    settle();
    return grid;
  }
  void close() {
    nav_->popToRootViewController(false);
    settle();
  }

  // Scrolls to the end of the grid, so that a loading cell there is shown (and asked for).
  void scrollToEnd(ZVWallpapersCollectionViewController& grid) {
    auto& view = *grid.collectionView();
    // The maximum offset depends on the content height, so layout comes first; the second layout
    // makes the cells for the new offset, the loading cell among them.
    view.layoutIfNeeded();
    view.setContentOffset(view.maximumContentOffset());
    view.layoutIfNeeded();
    settle();
  }

  // Counts the loading cell too: 21 wallpapers with more to come give 22.
  static int items(ZVWallpapersCollectionViewController& grid) {
    return grid.collectionView()->numberOfItemsInSection(0);
  }
  // Looks only at visible cells, so scroll to the end before taking null to mean that the grid has
  // none.
  static std::shared_ptr<ZVWallpaperLoadingCell> loadingCell(
      ZVWallpapersCollectionViewController& grid) {
    for (auto& cell : grid.collectionView()->visibleCells())
      if (auto loading = std::dynamic_pointer_cast<ZVWallpaperLoadingCell>(cell)) return loading;
    return nullptr;
  }
};

TEST_F(WallpapersGridTest, PagesTwentyOneAtATimeOneRequestInFlight) {
  // Counts at the edges of a page of 21: 21 fills one page exactly, 22 leaves one wallpaper for a
  // second page, and 43 is two full pages and one more.
  struct Case {
    int serverCount;
    std::vector<int> pagesAsked;  // in order, each answered
    int finalPage;
  } cases[] = {
      {21, {0}, 0},
      {22, {0, 1}, 1},
      {43, {0, 1, 2}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverCount);
    const std::int64_t id = c.serverCount;
    catalogue_->serverCounts[id] = c.serverCount;
    auto category = wallpapertest::category(id, "Nature");
    auto grid = open(category);
    for (std::size_t i = 0; i < c.pagesAsked.size(); ++i) {
      // Asking again for the loading cell (reloads, scrolling) starts nothing new.
      scrollToEnd(*grid);
      grid->collectionView()->reloadData();
      scrollToEnd(*grid);
      // Opening the grid asked for page 0; each later page was asked by the scroll that ended the
      // round before. After the last page that scroll finds no loading cell and asks nothing.
      ASSERT_EQ(catalogue_->requests.size(), 1u);
      EXPECT_EQ(catalogue_->requests[0].page, c.pagesAsked[i]);
      catalogue_->answerPage();
      settle();
      scrollToEnd(*grid);
    }
    EXPECT_TRUE(catalogue_->requests.empty());
    EXPECT_EQ(items(*grid), c.serverCount);
    EXPECT_FALSE(loadingCell(*grid));
    // The page number moves on only while another page exists: with 43 wallpapers it goes 0, 1, 2
    // and stays at 2 after the last answer.
    EXPECT_EQ(category->page(), c.finalPage);
    EXPECT_FALSE(category->nextPageExist());
    // The tracked view names the category.
    EXPECT_EQ(recorder_->lines.back(), "E Wallpapers|Nature|-");
    close();

    // Reopening: page 0 is asked again; a later page shows the stored list and asks nothing.
    grid = open(category);
    EXPECT_EQ(items(*grid), c.serverCount);
    EXPECT_EQ(catalogue_->requests.size(), c.finalPage == 0 ? 1u : 0u);
    // Only the 21 case has a request here; answering it empties the queue for the next case, which
    // expects exactly one.
    if (!catalogue_->requests.empty()) catalogue_->answerPage();
    close();
  }
}

TEST_F(WallpapersGridTest, AFailedPageWaitsForATapOnTheLoadingCell) {
  catalogue_->serverCounts[7] = 43;
  auto category = wallpapertest::category(7, "Cities");
  auto grid = open(category);
  catalogue_->answerPage();
  settle();
  scrollToEnd(*grid);
  ASSERT_EQ(catalogue_->requests.size(), 1u);
  catalogue_->answerPage(false);
  settle();

  // The paging state stays; the loading cell asks for a tap and asks the server nothing more.
  EXPECT_EQ(category->page(), 1);
  EXPECT_TRUE(category->nextPageExist());
  EXPECT_TRUE(grid->pageFailed());
  for (int i = 0; i < 3; ++i) {
    grid->collectionView()->reloadData();
    scrollToEnd(*grid);
  }
  EXPECT_TRUE(catalogue_->requests.empty());
  auto cell = loadingCell(*grid);
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->isFailed());
  EXPECT_FALSE(cell->retryLabel()->isHidden());
  settle();
  expectRendersLike(*grid->view(), "grid-retry");

  // A tap on a wallpaper opens it; a tap on the failed loading cell asks once again.
  grid->collectionView()->tapItem(IndexPath::forItem(21, 0));
  ASSERT_EQ(catalogue_->requests.size(), 1u);
  EXPECT_EQ(catalogue_->requests[0].page, 1);
  scrollToEnd(*grid);
  EXPECT_EQ(catalogue_->requests.size(), 1u);
  EXPECT_FALSE(loadingCell(*grid)->isFailed());
  catalogue_->answerPage();
  settle();
  EXPECT_EQ(category->page(), 2);
  // Pages 0 and 1 give 42 wallpapers; the one more is the loading cell, since page 2 still holds
  // the 43rd.
  EXPECT_EQ(items(*grid), 42 + 1);
  EXPECT_FALSE(grid->pageFailed());
}

TEST_F(WallpapersGridTest, AFailedFirstPageCanBeTriedAgain) {
  catalogue_->serverCounts[3] = 5;
  auto category = wallpapertest::category(3, "Art");
  auto grid = open(category);
  catalogue_->answerPage(false);
  settle();
  EXPECT_EQ(items(*grid), 1);  // the loading cell alone, asking for a tap
  grid->collectionView()->tapItem(IndexPath::forItem(0, 0));
  EXPECT_EQ(items(*grid), 1);  // still there while asking
  catalogue_->answerPage();
  settle();
  EXPECT_EQ(items(*grid), 5);
}

TEST_F(WallpapersGridTest, AnAnswerAfterTheGridClosedStillMovesThePagingOn) {
  // Pages of 21, 21 and 18, so one page still remains after page 1 is answered.
  catalogue_->serverCounts[9] = 60;
  auto category = wallpapertest::category(9, "Space");
  auto grid = open(category);
  catalogue_->answerPage();
  settle();
  scrollToEnd(*grid);
  ASSERT_EQ(catalogue_->requests.size(), 1u);  // page 1 in flight
  close();
  // Lets go of the old grid here too, after close() took it off the stack; the category object is
  // what carries over to the new one.
  grid.reset();

  // Reopened while page 1 is in flight: the loading cell shows and asks nothing new.
  grid = open(category);
  scrollToEnd(*grid);
  EXPECT_EQ(catalogue_->requests.size(), 1u);
  catalogue_->answerPage();
  settle();
  EXPECT_EQ(category->page(), 2);
  EXPECT_EQ(items(*grid), 43);
}

// The service announces whichever category it read last: a grid keeps to its own.
TEST_F(WallpapersGridTest, AGridShowsOnlyItsOwnCategorysWallpapers) {
  catalogue_->serverCounts[1] = 5;
  catalogue_->serverCounts[2] = 3;
  open(wallpapertest::category(1, "Animals"));
  close();
  auto grid = open(wallpapertest::category(2, "Cars"));
  // Closing the first grid did not withdraw its request, and the oldest request is answered first.
  ASSERT_EQ(catalogue_->requests.size(), 2u);
  catalogue_->answerPage();  // the first grid's late page
  settle();
  EXPECT_EQ(items(*grid), 0);
  catalogue_->answerPage();
  settle();
  ASSERT_EQ(items(*grid), 3);
  for (const auto& wallpaper : *grid->wallpapers()) EXPECT_EQ(wallpaper->categoryID(), 2);
}

TEST_F(WallpapersGridTest, CellSizesFollowTheScreenWidth) {
  // The figures follow from the width: a category cell is (width - 30) / 2 wide and 1.965 times as
  // high, a wallpaper cell (width - 30) / 3 wide and 1.78 times as high. At 375 that is 172.5 by
  // 338.9625 and 115 by 204.7.
  struct Case {
    double width;
    float categoryW, categoryH, wallpaperW, wallpaperH;
  } cases[] = {
      {320, 145, 284.925f, 96.666664f, 172.06667f},
      {375, 172.5f, 338.9625f, 115, 204.7f},
      {414, 192, 377.28f, 128, 227.84f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // Kept in single precision (a width of 320 gives 96.666664, not 96.666666...).
    auto category = ZVWallpaperCategoriesCollectionViewAdapter::cellSizeForWidth(c.width);
    EXPECT_EQ(category.width, static_cast<double>(c.categoryW));
    EXPECT_FLOAT_EQ(static_cast<float>(category.height), c.categoryH);
    auto wallpaper = ZVWallpapersCollectionViewController::cellSizeForWidth(c.width);
    // The float is widened for an exact comparison, so a third worked out in double would fail
    // here; the heights are allowed the small rounding slack of EXPECT_FLOAT_EQ.
    EXPECT_EQ(wallpaper.width, static_cast<double>(c.wallpaperW));
    EXPECT_FLOAT_EQ(static_cast<float>(wallpaper.height), c.wallpaperH);
    auto loading = ZVWallpapersCollectionViewController::loadingCellSizeForWidth(c.width);
    EXPECT_EQ(loading, (platform::ui::Size{c.width - 20, 40}));

    // Three wallpapers fit on a line of a grid that wide, two categories likewise.
    platform::DeviceFacts::shared().setScreen({c.width, 700, 2});
    // Four is the fewest that shows the wrap: items 0 to 2 share a line and item 3 starts the
    // next.
    catalogue_->serverCounts[1] = 4;
    auto grid = open(wallpapertest::category(1, "Sea"));
    catalogue_->answerPage();
    settle();
    auto& view = *grid->collectionView();
    view.layoutIfNeeded();
    const auto first = view.layoutAttributesForItemAtIndexPath(IndexPath::forItem(0, 0))->frame;
    const auto third = view.layoutAttributesForItemAtIndexPath(IndexPath::forItem(2, 0))->frame;
    const auto fourth = view.layoutAttributesForItemAtIndexPath(IndexPath::forItem(3, 0))->frame;
    EXPECT_EQ(third.origin.y, first.origin.y);
    EXPECT_GT(fourth.origin.y, first.origin.y);
    close();
  }
}

TEST_F(WallpapersGridTest, NativeAdSetUpHandsOverTheAdUnitAndTheCellSize) {
  struct RecordingHooks : ZVNativeAdsHooks {
    void setupNativeAdsForAdUnitID(const std::string& id,
                                   const ZVNativeAdRendererSettings& settings) override {
      adUnitID = id;
      // The handler is run at once and its answer kept; asked with 0, it must still give the
      // wallpaper cell's size for a width of 320.
      size = settings.viewSizeHandler(0);
      renderer = settings.renderingViewClass;
    }
    std::string adUnitID, renderer;
    platform::ui::Size size;
  };
  auto hooks = std::make_shared<RecordingHooks>();
  auto grid = open(wallpapertest::category(10, "Ads"));
  grid->setupMopub();  // no hooks: nothing
  grid->setNativeAdsHooks(hooks);
  grid->setupMopub();
  EXPECT_EQ(hooks->adUnitID, "2c9a6e4d13fa485b8a7d4e9f2b6c3d51");
  EXPECT_EQ(hooks->renderer, "ZVWallpaperNativeAdCell");
  EXPECT_EQ(hooks->size, ZVWallpapersCollectionViewController::cellSizeForWidth(320));
}

TEST_F(WallpapersGridTest, APressPeeksTheWallpaperUnderItAndHoldingOnOpensIt) {
  catalogue_->serverCounts[2] = 21;
  auto grid = open(wallpapertest::category(2, "Sky"));
  catalogue_->answerPage();
  settle();
  auto& view = *grid->collectionView();
  view.layoutIfNeeded();
  // Scrolled, so that a point in the screen's view and one in the grid's content differ; at offset
  // 0 a mix-up of the two would pass unnoticed.
  view.setContentOffset({0, 200});
  view.layoutIfNeeded();

  // The finger over item 7 (in the screen's view, the grid scrolled by 200 points).
  const auto frame = view.layoutAttributesForItemAtIndexPath(IndexPath::forItem(7, 0))->frame;
  const Point finger{frame.origin.x + frame.size.width / 2,
                     frame.origin.y + frame.size.height / 2 - 200};
  auto preview = grid->previewViewControllerForLocation(finger);
  ASSERT_TRUE(preview);
  ASSERT_TRUE(preview->imageURL());
  EXPECT_EQ(preview->imageURL()->absoluteString(),
            *catalogue_->wallpapersArray()[7]->previewURLString());
  EXPECT_EQ(grid->previewSourceRect(), frame);
  EXPECT_DOUBLE_EQ(preview->preferredContentSize()->width, 320 * 0.8);
  EXPECT_DOUBLE_EQ(preview->preferredContentSize()->height, 568 * 0.8);
  // A press between items peeks an empty preview.
  auto empty = grid->previewViewControllerForLocation({frame.origin.x - 5, finger.y});
  EXPECT_FALSE(empty->imageURL());
  EXPECT_FALSE(grid->previewSourceRect());

  // Held: the peek shows; lifted early it goes; held on, the preview screen is pushed.
  using platform::ui::Touch;
  using platform::ui::TouchPhase;
  // The press is timed by the test's clock, which moves only when advanced; 0.6 seconds is long
  // enough for the peek to show.
  window_->sendTouches(TouchPhase::Began, {Touch{1, finger, clock_.clock().uptime()}});
  clock_.advance(0.6);
  ASSERT_TRUE(
      std::dynamic_pointer_cast<ZVWallpaperPreviewViewController>(nav_->presentedViewController()));
  window_->sendTouches(TouchPhase::Ended,
                       {Touch{1, finger, clock_.clock().uptime(), TouchPhase::Ended}});
  EXPECT_FALSE(nav_->presentedViewController());

  window_->sendTouches(TouchPhase::Began, {Touch{1, finger, clock_.clock().uptime()}});
  clock_.advance(0.6);
  // The first advance brings up the peek as before; the second carries the press past the commit
  // delay, when the peek gives way to a pushed screen.
  clock_.advance(ZVWallpapersCollectionViewController::kPreviewCommitDelay);
  EXPECT_FALSE(nav_->presentedViewController());
  auto pushed =
      std::dynamic_pointer_cast<ZVWallpaperPreviewViewController>(nav_->topViewController());
  ASSERT_TRUE(pushed);
  EXPECT_FALSE(pushed->preferredContentSize());
  window_->sendTouches(TouchPhase::Ended,
                       {Touch{1, finger, clock_.clock().uptime(), TouchPhase::Ended}});
}

TEST_F(WallpapersGridTest, ATapOpensTheWallpaperWithTheCategoryName) {
  catalogue_->serverCounts[4] = 3;
  auto grid = open(wallpapertest::category(4, "Flowers"));
  catalogue_->answerPage();
  settle();
  grid->collectionView()->tapItem(IndexPath::forItem(1, 0));
  auto screen = std::dynamic_pointer_cast<ZVWallpaperViewController>(nav_->topViewController());
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->currentWallpaper(), catalogue_->wallpapersArray()[1]);
  EXPECT_EQ(screen->categoryName(), "Flowers");
  EXPECT_TRUE(grid->hidesBottomBarWhenPushed());
}

TEST_F(WallpapersGridTest, RendersThreeColumnsAndTheLoadingCell) {
  // Page 0 brings 21 of the 30, and scrolling to the loading cell puts page 1 in flight, so the
  // cell is pictured waiting, not asking for a tap.
  catalogue_->serverCounts[5] = 30;
  auto grid = open(wallpapertest::category(5, "Mountains"));
  catalogue_->answerPage();
  settle();
  scrollToEnd(*grid);
  settle();
  expectRendersLike(*grid->view(), "grid");
  catalogue_->answerPage();  // the page the loading cell asked for
  settle();
}

TEST_F(WallpapersGridTest, RendersAPeek) {
  catalogue_->serverCounts[6] = 3;
  auto grid = open(wallpapertest::category(6, "Lakes"));
  catalogue_->answerPage();
  settle();
  grid->view()->layoutIfNeeded();
  auto preview = grid->previewViewControllerForLocation({50, 130});  // below the bars
  ASSERT_TRUE(preview && preview->imageURL());
  grid->presentViewController(preview, false);
  settle();
  // Rendered from the window, since the peek is presented over the grid and is not part of the
  // grid's own view.
  expectRendersLike(*window_, "peek");
  grid->dismissViewController(false);
}

}  // namespace
