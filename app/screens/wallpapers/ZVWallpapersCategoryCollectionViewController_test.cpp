/*
 * Runs the categories screen against a fake catalogue and a local picture server. The fixture
 * fills the catalogue and shows the screen without announcing anything, so each test starts in the
 * loading state and decides when the list arrives. The tests then check the grid, the recorded
 * tracking lines, navigation and the rendered pictures.
 */
#include "app/screens/wallpapers/ZVWallpapersCategoryCollectionViewController.h"

#include "app/screens/wallpapers/WallpaperScreensTestSupport.h"
#include "app/screens/wallpapers/ZVWallpapersCategoryCell.h"
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"

using platform::ui::IndexPath;

namespace {

class CategoriesScreenTest : public wallpapertest::WallpaperScreenTest {
 protected:
  CategoriesScreenTest() {
    // Each category asks with its own n, and n times 5 goes into making the picture, so the logos
    // are told apart by their request.
    server_.on("GET", "/logo.png", [](const zvtest::RecordedRequest& request) {
      zvtest::Reply reply;
      reply.body = wallpapertest::pictureBytes(std::atoi(request.param("n").c_str()) * 5, 72, 128);
      reply.contentType = "image/png";
      return reply;
    });
    // The list of names starts with an empty filler so that i = 1 picks \"Nature\"; i = 5 would
    // run past its end and takes the separate name instead.
    for (int i = 1; i <= 5; ++i)
      catalogue_->categories.push_back(wallpapertest::category(
          i,
          i == 5 ? "Untranslated name"
                 : std::vector<std::string>{"", "Nature", "Cities", "Art", "Space"}[i],
          server_.url("/logo.png?n=" + std::to_string(i))));
    screen_ = std::dynamic_pointer_cast<ZVWallpapersCategoryCollectionViewController>(
        platform::ui::SceneRegistry::shared().instantiate(
            "ZVWallpapersCategoryCollectionViewController"));
    show(screen_);
  }

  std::shared_ptr<ZVWallpapersCategoryCollectionViewController> screen_;
};

TEST_F(CategoriesScreenTest, SpinsUntilTheFirstAnnouncementThenFillsTheGrid) {
  EXPECT_EQ(catalogue_->categoryFetches, 1);
  EXPECT_TRUE(screen_->spinner()->isAnimating());
  EXPECT_EQ(screen_->collectionView()->numberOfItemsInSection(0), 0);
  EXPECT_EQ(recorder_->lines,
            (std::vector<std::string>{"S Category_screen",
                                      "E ui_action|button_press|Tabbar_Wallpapers"}));
  EXPECT_TRUE(nav_->tabBarItem().selectedImage);

  // The full list is put aside so that two announcements can differ: first 2 categories, then all
  // 5. The second must replace the first, giving 5 items and not 7.
  auto stored = catalogue_->categories;
  catalogue_->categories.resize(2);  // the stored copy first
  catalogue_->announceCategories();
  EXPECT_FALSE(screen_->spinner()->isAnimating());
  EXPECT_EQ(screen_->collectionView()->numberOfItemsInSection(0), 2);
  catalogue_->categories = stored;  // then the server's
  catalogue_->announceCategories();
  EXPECT_EQ(screen_->collectionView()->numberOfItemsInSection(0), 5);
  auto& grid = *screen_->collectionView();
  grid.layoutIfNeeded();
  // Scrolls to the end and lays out again so that the last item, index 4, has a cell to look up;
  // settling then gives its logo time to load.
  grid.setContentOffset(grid.maximumContentOffset());
  grid.layoutIfNeeded();
  settle();
  auto last = std::dynamic_pointer_cast<ZVWallpapersCategoryCell>(
      screen_->collectionView()->cellForItemAtIndexPath(IndexPath::forItem(4, 0)));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->categoryNameLabel()->text(), "Untranslated name");
  EXPECT_TRUE(last->categoryImageView()->image());

  // An empty list stops the spinner and empties the grid.
  catalogue_->categories.clear();
  catalogue_->announceCategories();
  EXPECT_EQ(screen_->collectionView()->numberOfItemsInSection(0), 0);
}

TEST_F(CategoriesScreenTest, ATapOpensTheCategoryAndTheReturnIsTrackedAgain) {
  catalogue_->announceCategories();
  settle();
  // Items count from 0 while the category ids count from 1, so item 1 is the category with id 2,
  // \"Cities\".
  screen_->collectionView()->tapItem(IndexPath::forItem(1, 0));
  auto grid =
      std::dynamic_pointer_cast<ZVWallpapersCollectionViewController>(nav_->topViewController());
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->currentCategory(), catalogue_->categories[1]);
  EXPECT_EQ(grid->title(), "Cities");
  // Drops the lines recorded so far, so the first line left must come from returning to the
  // screen.
  recorder_->lines.clear();
  nav_->popViewController(false);
  EXPECT_EQ(recorder_->lines.front(), "S Category_screen");
}

TEST_F(CategoriesScreenTest, Renders) {
  catalogue_->announceCategories();
  screen_->view()->layoutIfNeeded();
  settle();
  expectRendersLike(*screen_->view(), "categories");
}

// Nothing is announced here, so the picture shows the state before any list has come.
TEST_F(CategoriesScreenTest, RendersTheSpinnerBeforeTheList) {
  expectRendersLike(*screen_->view(), "categories-loading");
}

}  // namespace
