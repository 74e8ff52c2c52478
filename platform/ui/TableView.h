#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/ReuseQueue.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace platform::ui {

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView&) { return 1; }
  virtual int numberOfRowsInSection(TableView&, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath&) = 0;
  virtual std::optional<std::string> titleForHeaderInSection(TableView&, int section) {
    return std::nullopt;
  }
  virtual bool canEditRowAtIndexPath(TableView&, const IndexPath&) { return false; }
  // The user confirmed deleting a row (editingStyle 1) or inserting one (2).
  virtual void commitEditingStyle(TableView&, int editingStyle, const IndexPath&) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // Row height, or nullopt for the table's rowHeight.
  virtual std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) {
    return std::nullopt;
  }
  virtual std::optional<double> heightForHeaderInSection(TableView&, int) { return std::nullopt; }
  virtual std::optional<double> heightForFooterInSection(TableView&, int) { return std::nullopt; }
  virtual ViewPtr viewForHeaderInSection(TableView&, int) { return nullptr; }
  virtual ViewPtr viewForFooterInSection(TableView&, int) { return nullptr; }
  virtual bool shouldHighlightRowAtIndexPath(TableView&, const IndexPath&) { return true; }
  // The row to select instead, or nullopt to select nothing.
  virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, const IndexPath& p) {
    return p;
  }
  virtual void didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
  virtual void didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
  virtual void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
  virtual void didEndDisplayingCell(TableView&, TableViewCell&, const IndexPath&) {}
};

// Rows in sections, laid out top to bottom (table header, then per section a header, the rows
// and a footer, then the table footer). Only rows inside the bounds have cells; cells leaving the
// bounds wait in a reuse queue by identifier. Edits (insert, delete, reload) are checked against
// the data source's new counts: a mismatch throws NSInternalInconsistencyException, as the
// platform does, since the data source and the table disagree.
class TableView : public ScrollView {
 public:
  enum class Style { Plain, Grouped };
  enum class ScrollPosition { None, Top, Middle, Bottom };

  explicit TableView(const Rect& frame = {}, Style style = Style::Plain);

  Style style() const { return style_; }
  void setDataSource(std::weak_ptr<TableViewDataSource> d) {
    dataSource_ = std::move(d), dirty_ = true;
  }
  void setDelegate(std::weak_ptr<TableViewDelegate> d);
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h, dirty_ = true; }
  double sectionHeaderHeight() const { return headerHeight_; }
  void setSectionHeaderHeight(double h) { headerHeight_ = h, dirty_ = true; }
  double sectionFooterHeight() const { return footerHeight_; }
  void setSectionFooterHeight(double h) { footerHeight_ = h, dirty_ = true; }
  double estimatedRowHeight() const { return estimatedRowHeight_; }
  void setEstimatedRowHeight(double h) { estimatedRowHeight_ = h; }
  ViewPtr tableHeaderView() const { return tableHeader_; }
  void setTableHeaderView(ViewPtr v);
  ViewPtr tableFooterView() const { return tableFooter_; }
  void setTableFooterView(ViewPtr v);
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool a) { allowsSelection_ = a; }
  bool allowsMultipleSelection() const { return allowsMultiple_; }
  void setAllowsMultipleSelection(bool a) { allowsMultiple_ = a; }
  bool isEditing() const { return editing_; }
  void setEditing(bool e, bool animated = false) { editing_ = e; }
  std::optional<Color> separatorColor() const { return separatorColor_; }
  void setSeparatorColor(std::optional<Color> c) { separatorColor_ = c; }
  int separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(int s) { separatorStyle_ = s; }

  using CellFactory = ReuseQueue<TableViewCell>::Factory;
  void registerCell(const std::string& identifier, CellFactory factory);
  // A waiting cell, a new registered one, or null.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  // Never null: throws when nothing is registered for the identifier.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier,
                                                     const IndexPath& indexPath);

  void reloadData();
  void reloadRows(const std::vector<IndexPath>& paths);
  void insertRows(const std::vector<IndexPath>& paths);
  void deleteRows(const std::vector<IndexPath>& paths);
  void insertSections(const std::vector<int>& sections);
  void deleteSections(const std::vector<int>& sections);
  void reloadSections(const std::vector<int>& sections);
  // Edits between begin and end are checked together at the end.
  void beginUpdates();
  void endUpdates();

  int numberOfSections();
  int numberOfRowsInSection(int section);
  Rect rectForRowAtIndexPath(const IndexPath& path);
  Rect rectForSection(int section);
  Rect rectForHeaderInSection(int section);
  std::optional<IndexPath> indexPathForRowAtPoint(Point point);
  std::vector<IndexPath> indexPathsForRowsInRect(const Rect& rect);
  std::optional<IndexPath> indexPathForCell(const TableViewCell& cell);
  // The cell of a visible row, else null.
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& path);
  std::vector<std::shared_ptr<TableViewCell>> visibleCells();
  std::vector<IndexPath> indexPathsForVisibleRows();

  void selectRow(const std::optional<IndexPath>& path, bool animated,
                 ScrollPosition position = ScrollPosition::None);
  void deselectRow(const IndexPath& path, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;
  // The user's tap on a row: asks and tells the delegate.
  void tapRow(const IndexPath& path);
  void scrollToRow(const IndexPath& path, ScrollPosition position, bool animated);

  void layoutSubviews() override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  struct Section {
    double top = 0;
    double header = 0;
    double footer = 0;
    std::vector<double> rowTops;
    std::vector<double> rowHeights;
    double bottom = 0;
  };
  struct Edit {
    enum Kind { InsertRows, DeleteRows, InsertSections, DeleteSections } kind;
    std::vector<IndexPath> rows;
    std::vector<int> sections;
  };
  void rebuild();
  void ensureModel();
  void applyEdits(std::vector<Edit> edits);
  void recycle(const std::function<bool(const IndexPath&)>& keep);
  void recycleAll();
  void placeHeaders(const Rect& visible);
  std::shared_ptr<TableViewDataSource> source() const { return dataSource_.lock(); }
  std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }

  Style style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> tableDelegate_;
  double rowHeight_ = 44;
  double headerHeight_ = 28;
  double footerHeight_ = 0;
  double estimatedRowHeight_ = 0;
  ViewPtr tableHeader_;
  ViewPtr tableFooter_;
  bool allowsSelection_ = true;
  bool allowsMultiple_ = false;
  bool editing_ = false;
  std::optional<Color> separatorColor_ = Color::withWhite(0.78);
  int separatorStyle_ = 1;
  ReuseQueue<TableViewCell> reuse_;
  std::vector<Section> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<int, ViewPtr> headers_;
  std::set<IndexPath> selected_;
  bool dirty_ = true;
  int updateDepth_ = 0;
  std::vector<Edit> pending_;
  std::vector<int> countsBefore_;
  bool everLoaded_ = false;
  bool reloadPending_ = false;
};

}  // namespace platform::ui
