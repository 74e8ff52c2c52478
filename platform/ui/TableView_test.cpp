/*
 * Exercises the table view against a small in-memory data source that is also its delegate. The
 * fixture wires the two together and registers a cell factory that counts the cells it makes.
 * Tests change the source's rows first and then tell the table, by reloading or by announcing the
 * edit, because the table compares its own row counts with the source's. Results are read back as
 * index paths, cell texts and the taps the delegate recorded.
 */
#include "platform/ui/TableView.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"

namespace platform::ui {
namespace {

struct Source : TableViewDataSource, TableViewDelegate {
  // Section 0 has three rows and section 1 is empty, so the default data also covers a section
  // without rows.
  std::vector<std::vector<std::string>> rows = {{"a", "b", "c"}, {}};
  int made = 0;
  std::vector<IndexPath> selections;
  int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(rows.size()); }
  int numberOfRowsInSection(TableView&, int s) override {
    return static_cast<int>(rows[static_cast<std::size_t>(s)].size());
  }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, const IndexPath& p) override {
    auto cell = t.dequeueReusableCell("Row", p);
    cell->textLabel()->setText(
        rows[static_cast<std::size_t>(p.section)][static_cast<std::size_t>(p.row)]);
    return cell;
  }
  std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath& p) override {
    // One odd height makes offsets differ from row * 44: row 0 spans 0 to 44, row 1 spans 44 to
    // 144 and row 2 starts at 144. No value means the table's own row height, which the
    // expectations below take as 44.
    if (p.section == 0 && p.row == 1) return 100.0;
    return std::nullopt;
  }
  void didSelectRowAtIndexPath(TableView&, const IndexPath& p) override { selections.push_back(p); }
};

struct TableViewFixture {
  std::shared_ptr<Source> source = std::make_shared<Source>();
  std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect(0, 0, 320, 100));
  TableViewFixture() {
    table->registerCell("Row", [this](const std::string& id) {
      // Runs only when the table needs a new cell, so the count shows how well cells are recycled.
      ++source->made;
      return std::make_shared<TableViewCell>(TableViewCell::Style::Default, id);
    });
    table->setDataSource(source);
    table->setDelegate(source);
  }
  std::vector<std::string> shownTexts() {
    std::vector<std::string> out;
    // Reads the labels of the cells themselves, so a cell left with stale text would show up here.
    for (auto& c : table->visibleCells()) out.push_back(c->textLabel()->text());
    return out;
  }
};

TEST(TableViewTest, LaysOutRowsAndShowsOnlyTheVisibleOnes) {
  TableViewFixture f;
  f.source->rows = {std::vector<std::string>(50, "x")};
  f.table->reloadData();
  EXPECT_EQ(f.table->numberOfRowsInSection(0), 50);
  // Row 1 is the tall one, which leaves 49 rows of 44: 2256 in all.
  EXPECT_EQ(f.table->contentSize().height, 49 * 44 + 100);
  struct Case {
    Rect rect;
    std::vector<IndexPath> rows;
  };
  // The second rectangle straddles the edge at 44 and must report both rows; the last lies below
  // the content and must report none.
  const Case cases[] = {
      {{0, 0, 320, 44}, {{0, 0}}},
      {{0, 43, 320, 2}, {{0, 0}, {0, 1}}},
      {{0, 144, 320, 44}, {{0, 2}}},  // row 1 is 100 high
      {{0, 10000, 320, 44}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect.description());
    EXPECT_EQ(f.table->indexPathsForRowsInRect(c.rect), c.rows);
  }
  // The table is 100 high, so row 1, reaching down to 144, fills the rest of the view.
  EXPECT_EQ(f.table->indexPathsForVisibleRows(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  EXPECT_EQ(f.table->rectForRowAtIndexPath({0, 2}), Rect(0, 144, 320, 44));
  EXPECT_EQ(f.table->indexPathForRowAtPoint({10, 150}), (IndexPath{0, 2}));

  // Scrolling recycles cells instead of making new ones.
  for (double y = 0; y < 1500; y += 37) {
    f.table->setContentOffset({0, y});
    f.table->layoutIfNeeded();
  }
  // At most four rows of 44 can touch a view 100 high, so five leaves room for one spare cell.
  EXPECT_LE(f.source->made, 5);
  EXPECT_EQ(f.table->visibleCells().size(),
            f.table->indexPathsForRowsInRect(f.table->bounds()).size());
}

TEST(TableViewTest, EditsMustMatchTheDataSourceAndKeepTheSelection) {
  TableViewFixture f;
  f.table->layoutIfNeeded();
  EXPECT_EQ(f.shownTexts(), (std::vector<std::string>{"a", "b"}));
  f.table->tapRow({0, 2});
  EXPECT_EQ(f.source->selections, (std::vector<IndexPath>{{0, 2}}));

  f.source->rows[0].insert(f.source->rows[0].begin(), "new");
  f.table->insertRows({{0, 0}});
  EXPECT_EQ(f.table->indexPathForSelectedRow(), (IndexPath{0, 3}));  // follows its row
  // Heights go by index, so "a", now row 1, is 100 high and "b" is pushed out of view.
  EXPECT_EQ(f.shownTexts(), (std::vector<std::string>{"new", "a"}));

  // Index 3 is "c", the selected row, so its deletion must also end the selection.
  f.source->rows[0].erase(f.source->rows[0].begin() + 3);
  f.table->deleteRows({{0, 3}});
  EXPECT_EQ(f.table->indexPathForSelectedRow(), std::nullopt);

  f.source->rows[0].push_back("unannounced");
  // The table knows three rows and is told of two more, which makes five, but the source has four.
  EXPECT_THROW(f.table->insertRows({{0, 0}, {0, 1}}), Exception);

  f.source->rows = {{"z"}};
  f.table->reloadData();
  EXPECT_EQ(f.shownTexts(), (std::vector<std::string>{"z"}));
  EXPECT_EQ(f.table->numberOfSections(), 1);
  // With an index path a cell is required, so an unregistered identifier throws; without one the
  // answer is null.
  EXPECT_THROW(f.table->dequeueReusableCell("Unknown", {0, 0}), Exception);
  EXPECT_EQ(f.table->dequeueReusableCell("Unknown"), nullptr);
}

TEST(TableViewTest, SingleAndMultipleSelectionByTaps) {
  TableViewFixture f;
  f.table->tapRow({0, 0});
  f.table->tapRow({0, 1});
  EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}}));
  EXPECT_FALSE(f.table->cellForRowAtIndexPath({0, 0})->isSelected());
  EXPECT_TRUE(f.table->cellForRowAtIndexPath({0, 1})->isSelected());
  f.table->setAllowsMultipleSelection(true);
  f.table->tapRow({0, 0});
  EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  f.table->tapRow({0, 0});  // a second tap deselects
  EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}}));
  f.table->setAllowsSelection(false);
  f.table->tapRow({0, 2});
  // Three taps selected a row. The deselecting tap and the one made while selection was off are
  // not reported.
  EXPECT_EQ(f.source->selections.size(), 3u);
}

}  // namespace
}  // namespace platform::ui
