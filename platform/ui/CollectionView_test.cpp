/*
 * Exercises a collection view together with its flow and waterfall layouts, checking exact frames,
 * cell reuse, checked edits and selection. A fake data source reports counts that the tests change
 * by hand, and the view pulls cells from it through registered factories that count what they
 * create. Those counters show whether views are reused or made anew. Edits follow a fixed order:
 * the fake's count changes first, then the view is told what was inserted or deleted.
 */
#include "platform/ui/CollectionView.h"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

// Serves as data source and delegate at once. The entries of counts are items per section, made is
// raised by the fixture's cell factory, and selected records taps in order.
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

struct CollectionViewFixture {
  std::shared_ptr<Grid> grid = std::make_shared<Grid>();
  std::shared_ptr<CollectionViewFlowLayout> layout = std::make_shared<CollectionViewFlowLayout>();
  std::shared_ptr<CollectionView> cv;
  CollectionViewFixture() {
    layout->setItemSize({100, 50});
    layout->setMinimumInteritemSpacing(10);
    layout->setMinimumLineSpacing(5);
    layout->setSectionInset({10, 5, 10, 5});
    cv = std::make_shared<CollectionView>(Rect(0, 0, 320, 120), layout);
    // The factory captures the fixture itself, so the fixture has to outlive the view's use of it
    // and must not be copied.
    cv->registerCell("Cell", [this](const std::string&) {
      ++grid->made;
      return std::make_shared<CollectionViewCell>();
    });
    cv->setDelegate(grid);
    cv->setDataSource(grid);
  }
};

// Items start at 5 and 115; a third would end at 325, past the edge at 315, so lines hold two.
// Lines are 50 + 5 = 55 apart, which puts item 6, on the fourth line, at 10 + 3 * 55 = 175.
TEST(CollectionViewTest, FlowLayoutWrapsItemsIntoLines) {
  CollectionViewFixture f;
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
  // Seven items have rows 0 to 6, so row 7 is the first one without attributes.
  EXPECT_FALSE(f.cv->layoutAttributesForItemAtIndexPath({0, 7}));
}

TEST(CollectionViewTest, VisibleItemsReuseAndCheckedEdits) {
  CollectionViewFixture f;
  f.layout->setItemSize({300, 50});  // one per line
  f.grid->counts = {20};
  f.cv->reloadData();
  // Rows start at 10, 65 and 120. The view is 120 high, so the third only touches its lower edge
  // and does not count as visible.
  EXPECT_EQ(f.cv->indexPathsForVisibleItems(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  EXPECT_EQ(f.cv->contentSize().height, 10 + 20 * 50 + 19 * 5 + 10);
  // The last offset, 760, shows rows up to 15, so sixteen rows pass through the view in all.
  // Staying at five cells or fewer is possible only if cells that scroll away are used again.
  for (double y = 0; y < 800; y += 40) {
    f.cv->setContentOffset({0, y});
    f.cv->layoutIfNeeded();
  }
  EXPECT_LE(f.grid->made, 5);

  f.grid->counts = {21};
  f.cv->insertItems({{0, 0}});
  EXPECT_EQ(f.cv->numberOfItemsInSection(0), 21);
  f.grid->counts = {25};
  // The view holds 21 items, so one deletion should leave 20; the data source says 25 and the edit
  // is refused.
  EXPECT_THROW(f.cv->deleteItems({{0, 0}}), Exception);
  f.grid->counts = {24};
  // The batch is judged as a whole: 21 + 4 - 1 = 24. Checked on its own, the insertion would give
  // 25 and fail against the data source.
  f.cv->performBatchUpdates([&] {
    f.cv->insertItems({{0, 0}, {0, 1}, {0, 2}, {0, 3}});
    f.cv->deleteItems({{0, 5}});
  });
  EXPECT_EQ(f.cv->numberOfItemsInSection(0), 24);

  // Back to the top, so that row 1 is on screen and has a cell to inspect below.
  f.cv->setContentOffset({0, 0});
  f.cv->tapItem({0, 1});
  EXPECT_EQ(f.grid->selected, (std::vector<IndexPath>{{0, 1}}));
  EXPECT_TRUE(f.cv->cellForItemAtIndexPath({0, 1})->isSelected());
  // Row 1 covers y from 65 to 115, which includes 70.
  EXPECT_EQ(f.cv->indexPathForItemAtPoint({10, 70}), (IndexPath{0, 1}));
}

// Scrolling sideways, items run down a line and lines advance to the right. A page as high as the
// view fills its line, so each page wraps to the next one and the remaining item spacing has no
// effect. Page 3 therefore starts at 3 * 320 = 960.
TEST(CollectionViewTest, HorizontalPagesFillTheFrame) {
  CollectionViewFixture f;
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

// Items of different heights, a header and a footer.
struct Waterfall : Grid {
  // Reported as 200 wide and twice as high as listed. Columns of 95 scale that by 95 / 200, so 100
  // becomes 95 and 30 becomes 28.5.
  std::vector<double> heights = {100, 50, 50, 100, 30};
  std::vector<std::string> made;
  Waterfall() { counts = {5}; }
  std::optional<Size> sizeForItemAtIndexPath(CollectionView&, const IndexPath& p) override {
    return Size{200, heights[static_cast<std::size_t>(p.row)] * 2};  // half scale in columns
  }
  std::optional<double> heightForHeaderInSection(CollectionView&, int) override { return 40; }
  CollectionReusableViewPtr viewForSupplementaryElementOfKind(CollectionView& cv,
                                                              const std::string& kind,
                                                              const IndexPath& p) override {
    // Answering null for the footer lets the test tell a laid out element from one that has a
    // view.
    if (kind != kCollectionElementKindSectionHeader) return nullptr;
    return cv.dequeueReusableSupplementaryView(kind, "Header", p);
  }
};

TEST(CollectionViewTest, WaterfallFillsTheShortestColumnUnderItsHeader) {
  auto grid = std::make_shared<Waterfall>();
  auto layout = std::make_shared<CollectionViewWaterfallLayout>();
  layout->setSectionInset({10, 10, 10, 10});
  layout->setHeaderHeight(440);  // the delegate's 40 wins
  layout->setFooterHeight(10);
  auto cv = std::make_shared<CollectionView>(Rect(0, 0, 220, 1000), layout);
  int headersMade = 0;
  cv->registerCell("Cell",
                   [](const std::string&) { return std::make_shared<CollectionViewCell>(); });
  cv->registerSupplementaryView(kCollectionElementKindSectionHeader, "Header",
                                [&](const std::string&) {
                                  ++headersMade;
                                  return std::make_shared<CollectionReusableView>();
                                });
  cv->setDelegate(grid);
  cv->setDataSource(grid);

  // Columns of (200 - 10) / 2 = 95 points; an item's height is its size scaled to that width.
  const Rect frames[] = {{10, 50, 95, 95},
                         {115, 50, 95, 47.5},
                         {115, 107.5, 95, 47.5},
                         {10, 155, 95, 95},
                         {115, 165, 95, 28.5}};
  // Item 0 goes left on a tie and item 1 right. Item 2 compares 155 with 107.5 and goes right,
  // item 3 compares 155 with 165 and goes left, and item 4 compares 260 with 165 and goes right.
  for (int i = 0; i < 5; ++i) {
    auto a = cv->layoutAttributesForItemAtIndexPath({0, i});
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->frame, frames[i]) << i;
  }
  // The taller column ends at 155 + 95 = 250; the bottom inset and the footer add 10 each.
  EXPECT_EQ(layout->collectionViewContentSize(), (Size{220, 250 + 10 + 10}));
  auto header = cv->supplementaryViewForElementKind(kCollectionElementKindSectionHeader, {0, 0});
  ASSERT_TRUE(header);
  // The header ignores the side insets and spans the full 220.
  EXPECT_EQ(header->frame(), Rect(0, 0, 220, 40));
  EXPECT_EQ(cv->supplementaryViewForElementKind(kCollectionElementKindSectionFooter, {0, 0}),
            nullptr);  // the data source gives none

  // A reload asks for the header again and gets the same view back from the queue.
  cv->reloadData();
  EXPECT_EQ(cv->supplementaryViewForElementKind(kCollectionElementKindSectionHeader, {0, 0}),
            header);
  EXPECT_EQ(headersMade, 1);
}

}  // namespace
}  // namespace platform::ui
