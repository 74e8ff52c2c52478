#include "platform/ui/CollectionView.h"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

struct Grid : CollectionViewDataSource, CollectionViewDelegate {
  std::vector<int> counts = {7};
  int made = 0;
  std::vector<IndexPath> selected;
  int numberOfSectionsInCollectionView(CollectionView&) override {
    return static_cast<int>(counts.size());
  }
  int numberOfItemsInSection(CollectionView&, int s) override {
    return counts[static_cast<std::size_t>(s)];
  }
  std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView& cv,
                                                             const IndexPath& p) override {
    return cv.dequeueReusableCell("Cell", p);
  }
  void didSelectItemAtIndexPath(CollectionView&, const IndexPath& p) override {
    selected.push_back(p);
  }
};

struct Fixture {
  std::shared_ptr<Grid> grid = std::make_shared<Grid>();
  std::shared_ptr<CollectionViewFlowLayout> layout = std::make_shared<CollectionViewFlowLayout>();
  std::shared_ptr<CollectionView> cv;
  Fixture() {
    layout->setItemSize({100, 50});
    layout->setMinimumInteritemSpacing(10);
    layout->setMinimumLineSpacing(5);
    layout->setSectionInset({10, 5, 10, 5});
    cv = std::make_shared<CollectionView>(Rect(0, 0, 320, 120), layout);
    cv->registerCell("Cell", [this](const std::string&) {
      ++grid->made;
      return std::make_shared<CollectionViewCell>();
    });
    cv->setDelegate(grid);
    cv->setDataSource(grid);
  }
};

TEST(CollectionViewTest, FlowLayoutWrapsItemsIntoLines) {
  Fixture f;
  struct Case {
    IndexPath path;
    Rect frame;
  };
  // The lines hold 310 points between the insets: two items of 100 with 10 between them.
  const Case cases[] = {
      {{0, 0}, {5, 10, 100, 50}},
      {{0, 1}, {115, 10, 100, 50}},
      {{0, 2}, {5, 65, 100, 50}},
      {{0, 6}, {5, 175, 100, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.row);
    auto a = f.cv->layoutAttributesForItemAtIndexPath(c.path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->frame, c.frame);
  }
  EXPECT_FALSE(f.cv->layoutAttributesForItemAtIndexPath({0, 7}));
}

TEST(CollectionViewTest, VisibleItemsReuseAndCheckedEdits) {
  Fixture f;
  f.layout->setItemSize({300, 50});  // one per line
  f.grid->counts = {20};
  f.cv->reloadData();
  EXPECT_EQ(f.cv->indexPathsForVisibleItems(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  EXPECT_EQ(f.cv->contentSize().height, 10 + 20 * 50 + 19 * 5 + 10);
  for (double y = 0; y < 800; y += 40) {
    f.cv->setContentOffset({0, y});
    f.cv->layoutIfNeeded();
  }
  EXPECT_LE(f.grid->made, 5);

  f.grid->counts = {21};
  f.cv->insertItems({{0, 0}});
  EXPECT_EQ(f.cv->numberOfItemsInSection(0), 21);
  f.grid->counts = {25};
  EXPECT_THROW(f.cv->deleteItems({{0, 0}}), Exception);
  f.grid->counts = {24};
  f.cv->performBatchUpdates([&] {
    f.cv->insertItems({{0, 0}, {0, 1}, {0, 2}, {0, 3}});
    f.cv->deleteItems({{0, 5}});
  });
  EXPECT_EQ(f.cv->numberOfItemsInSection(0), 24);

  f.cv->setContentOffset({0, 0});
  f.cv->tapItem({0, 1});
  EXPECT_EQ(f.grid->selected, (std::vector<IndexPath>{{0, 1}}));
  EXPECT_TRUE(f.cv->cellForItemAtIndexPath({0, 1})->isSelected());
  EXPECT_EQ(f.cv->indexPathForItemAtPoint({10, 70}), (IndexPath{0, 1}));
}

TEST(CollectionViewTest, HorizontalPagesFillTheFrame) {
  Fixture f;
  struct Pages : Grid {
    std::optional<Size> sizeForItemAtIndexPath(CollectionView& cv, const IndexPath&) override {
      return cv.frame().size;
    }
  };
  auto pages = std::make_shared<Pages>();
  pages->counts = {6};
  f.layout->setScrollDirection(CollectionViewFlowLayout::ScrollDirection::Horizontal);
  f.layout->setSectionInset({});
  f.layout->setMinimumLineSpacing(0);
  f.cv->setDelegate(pages);
  f.cv->setDataSource(pages);
  EXPECT_EQ(f.cv->layoutAttributesForItemAtIndexPath({0, 3})->frame, Rect(960, 0, 320, 120));
  f.cv->layoutIfNeeded();
  EXPECT_EQ(f.cv->contentSize(), (Size{6 * 320, 120}));
}

}  // namespace
}  // namespace platform::ui
