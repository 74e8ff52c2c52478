/*
 * Lays rows out from a model of tops and heights in sections_, built by asking the data source and
 * delegate. Changes mark the model dirty, and the next query or layout rebuilds it. layoutSubviews
 * then gives cells to the rows that cross the bounds and recycles the rest. Inserts and deletes
 * queue in pending_ and are checked as a batch against the counts the old model holds, so the data
 * source must have changed before the batch ends. Selection is kept as index paths in selected_,
 * apart from the cells, so it outlasts scrolling.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

namespace platform::ui {

namespace {
void fail(const std::string& reason) {
  throw Exception("NSInternalInconsistencyException", reason);
}
}  // namespace

TableView::TableView(const Rect& frame, Style style) : ScrollView(frame), style_(style) {
  setBackgroundColor(style == Style::Grouped ? Color::rgba(0.94, 0.94, 0.96, 1)
                                             : Color::whiteColor());
  setAlwaysBounceVertical(true);
}

// One object serves both roles: the scroll view gets it for scrolling, the table for rows. The
// model turns dirty because the delegate supplies heights.
void TableView::setDelegate(std::weak_ptr<TableViewDelegate> d) {
  tableDelegate_ = d;
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d));
  dirty_ = true;
}

void TableView::setTableHeaderView(ViewPtr v) {
  if (tableHeader_) tableHeader_->removeFromSuperview();
  tableHeader_ = std::move(v);
  if (tableHeader_) addSubview(tableHeader_);
  // The header's height is where the first section starts, so a new one moves all the rows.
  dirty_ = true;
  setNeedsLayout();
}

void TableView::setTableFooterView(ViewPtr v) {
  if (tableFooter_) tableFooter_->removeFromSuperview();
  tableFooter_ = std::move(v);
  if (tableFooter_) addSubview(tableFooter_);
  dirty_ = true;
  setNeedsLayout();
}

void TableView::registerCell(const std::string& identifier, CellFactory factory) {
  reuse_.registerFactory(identifier, std::move(factory));
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  return reuse_.dequeue(identifier);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier,
                                                              const IndexPath&) {
  return reuse_.dequeueRegistered(identifier);
}

// Walks down the content with y as the running position. Two 44-point rows under a 28-point header
// at y = 0 give row tops 28 and 72 and a section bottom of 116, where the next section starts.
void TableView::rebuild() {
  // Cleared before the callbacks, so a query made from inside one of them does not start a second
  // rebuild.
  dirty_ = false;
  reloadPending_ = false;
  everLoaded_ = true;
  sections_.clear();
  auto ds = source();
  auto d = tableDelegate();
  double y = tableHeader_ ? tableHeader_->bounds().height() : 0;
  int count = ds ? std::max(0, ds->numberOfSectionsInTableView(*this)) : 0;
  for (int s = 0; s < count; ++s) {
    Section sec;
    sec.top = y;
    bool titled = ds->titleForHeaderInSection(*this, s).has_value();
    auto header = d ? d->heightForHeaderInSection(*this, s) : std::nullopt;
    // The delegate's height wins, even 0. Otherwise a header takes room when the section has a
    // title or the style is Grouped.
    sec.header = header ? *header : (titled || style_ == Style::Grouped ? headerHeight_ : 0);
    auto footer = d ? d->heightForFooterInSection(*this, s) : std::nullopt;
    sec.footer = footer ? *footer : (style_ == Style::Grouped ? footerHeight_ : 0);
    y += sec.header;
    int rows = std::max(0, ds->numberOfRowsInSection(*this, s));
    for (int r = 0; r < rows; ++r) {
      auto h = d ? d->heightForRowAtIndexPath(*this, {s, r}) : std::nullopt;
      // No negative heights, so rowTops never decreases; the binary search in
      // indexPathsForRowsInRect relies on that.
      double height = std::max(0.0, h.value_or(rowHeight_));
      sec.rowTops.push_back(y);
      sec.rowHeights.push_back(height);
      y += height;
    }
    y += sec.footer;
    sec.bottom = y;
    sections_.push_back(std::move(sec));
  }
  if (tableFooter_) {
    tableFooter_->setFrame(Rect(0, y, bounds().width(), tableFooter_->bounds().height()));
    y += tableFooter_->bounds().height();
  }
  setContentSize({bounds().width(), y});
}

void TableView::ensureModel() {
  if (dirty_) rebuild();
}

void TableView::recycle(const std::function<bool(const IndexPath&)>& keep) {
  auto d = tableDelegate();
  reuse_.recycle(visible_, keep, [&](TableViewCell& cell, const IndexPath& path) {
    if (d) d->didEndDisplayingCell(*this, cell, path);
  });
}

void TableView::recycleAll() {
  recycle([](const IndexPath&) { return false; });
}

// Drops cells, headers and selection now, but leaves the old model until the next layout or query
// asks for new counts.
void TableView::reloadData() {
  recycleAll();
  for (auto& [s, h] : headers_) h->removeFromSuperview();
  headers_.clear();
  selected_.clear();
  dirty_ = true;
  // Tells applyEdits that an edit arriving before the rebuild needs no comparison with the old
  // counts.
  reloadPending_ = true;
  setNeedsLayout();
}

// Recycles the named rows' cells so that the next layout asks the data source for them again.
// Selection stays, and the heights of the whole table are asked anew.
void TableView::reloadRows(const std::vector<IndexPath>& paths) {
  std::set<IndexPath> reloaded(paths.begin(), paths.end());
  recycle([&](const IndexPath& p) { return reloaded.count(p) == 0; });
  dirty_ = true;
  setNeedsLayout();
}

void TableView::reloadSections(const std::vector<int>& sections) {
  std::vector<IndexPath> paths;
  // Rows out of view have no cell to replace; the dirty model refreshes their geometry even when
  // no path is collected here.
  for (auto& [p, c] : visible_) {
    if (std::find(sections.begin(), sections.end(), p.section) != sections.end())
      paths.push_back(p);
  }
  reloadRows(paths);
}

// Outside beginUpdates the edit is applied at once, so the data source must already answer the new
// count; inside, it waits for the outermost endUpdates.
void TableView::insertRows(const std::vector<IndexPath>& paths) {
  pending_.push_back({Edit::InsertRows, paths, {}});
  if (updateDepth_ == 0) endUpdates();
}

void TableView::deleteRows(const std::vector<IndexPath>& paths) {
  pending_.push_back({Edit::DeleteRows, paths, {}});
  if (updateDepth_ == 0) endUpdates();
}

void TableView::insertSections(const std::vector<int>& sections) {
  pending_.push_back({Edit::InsertSections, {}, sections});
  if (updateDepth_ == 0) endUpdates();
}

void TableView::deleteSections(const std::vector<int>& sections) {
  pending_.push_back({Edit::DeleteSections, {}, sections});
  if (updateDepth_ == 0) endUpdates();
}

void TableView::beginUpdates() { ++updateDepth_; }

void TableView::endUpdates() {
  // Pairs may nest and only the outermost end applies the edits. An end without a begin leaves the
  // depth at 0.
  if (updateDepth_ > 0) --updateDepth_;
  if (updateDepth_ > 0) return;
  // The queue is emptied before the edits are applied, so a failed check does not leave them to be
  // applied again with the next batch.
  auto edits = std::move(pending_);
  pending_.clear();
  if (!edits.empty()) applyEdits(std::move(edits));
}

// Checks the counts, carries the selection over, then discards the cells and rebuilds. The checks
// need sections_ to hold the counts from before the data changed, so nothing may rebuild it
// between that change and this call.
void TableView::applyEdits(std::vector<Edit> edits) {
  if (!everLoaded_ || reloadPending_) {
    // Nothing shown from the old counts yet: a plain reload is exact.
    reloadData();
    return;
  }
  auto ds = source();
  int oldSections = static_cast<int>(sections_.size());
  int newSections = ds ? ds->numberOfSectionsInTableView(*this) : 0;
  int insertedSections = 0, deletedSections = 0;
  // Net change per section: one insert and two deletes in a section of 5 rows give -1, so the data
  // source must now answer 4.
  std::map<int, int> rowDelta;
  for (auto& e : edits) {
    switch (e.kind) {
      case Edit::InsertSections:
        insertedSections += static_cast<int>(e.sections.size());
        break;
      case Edit::DeleteSections:
        deletedSections += static_cast<int>(e.sections.size());
        break;
      case Edit::InsertRows:
        for (auto& p : e.rows) ++rowDelta[p.section];
        break;
      case Edit::DeleteRows:
        for (auto& p : e.rows) --rowDelta[p.section];
        break;
    }
  }
  if (newSections != oldSections + insertedSections - deletedSections) {
    fail("Invalid update: invalid number of sections. The table had " +
         std::to_string(oldSections) + " sections, the data source now answers " +
         std::to_string(newSections));
  }
  // Rows are compared only while section numbers mean the same before and after. A null ds never
  // reaches the call in the loop: if the table had sections the check above has thrown, and if not
  // the loop has no rounds.
  if (insertedSections == 0 && deletedSections == 0) {
    for (int s = 0; s < oldSections; ++s) {
      int before = static_cast<int>(sections_[static_cast<std::size_t>(s)].rowTops.size());
      int now = ds->numberOfRowsInSection(*this, s);
      if (now != before + rowDelta[s]) {
        fail("Invalid update: invalid number of rows in section " + std::to_string(s) +
             ". The section had " + std::to_string(before) + " rows, the data source now answers " +
             std::to_string(now) + " after " + std::to_string(rowDelta[s]) + " inserted/deleted");
      }
    }
  }
  // Selected rows follow their content: deleted ones drop out, later ones shift.
  std::set<IndexPath> selection = selected_;
  // Edits run in the order they were queued, each working on the selection as the one before left
  // it.
  for (auto& e : edits) {
    std::set<IndexPath> next;
    for (IndexPath p : selection) {
      bool keep = true;
      if (e.kind == Edit::DeleteRows) {
        // The shift is summed first and applied after the loop, so all comparisons use the row
        // number from before this edit: deleting rows 1 and 3 moves selected row 4 to 2.
        int shift = 0;
        for (auto& d : e.rows) {
          if (d == p) keep = false;
          if (d.section == p.section && d.row < p.row) ++shift;
        }
        p.row -= shift;
      } else if (e.kind == Edit::InsertRows) {
        // Here the row moves during the loop: with row 2 selected, inserting 2 and then 3 takes it
        // to 3 and then 4.
        for (auto& i : e.rows) {
          if (i.section == p.section && i.row <= p.row) ++p.row;
        }
      } else if (e.kind == Edit::DeleteSections) {
        int shift = 0;
        for (int s : e.sections) {
          if (s == p.section) keep = false;
          if (s < p.section) ++shift;
        }
        p.section -= shift;
      } else {
        for (int s : e.sections) {
          if (s <= p.section) ++p.section;
        }
      }
      if (keep) next.insert(p);
    }
    selection = std::move(next);
  }
  // Cells and headers are stored by position, which the edits may have changed, so none is kept.
  // This comes before the rebuild, and the delegate hears the old paths.
  recycleAll();
  for (auto& [s, h] : headers_) h->removeFromSuperview();
  headers_.clear();
  selected_ = std::move(selection);
  // Rebuilt at once rather than at the next layout, so that a following edit is compared with the
  // counts just accepted.
  rebuild();
  setNeedsLayout();
}

int TableView::numberOfSections() {
  ensureModel();
  return static_cast<int>(sections_.size());
}

int TableView::numberOfRowsInSection(int section) {
  ensureModel();
  if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
  return static_cast<int>(sections_[static_cast<std::size_t>(section)].rowTops.size());
}

// Out-of-range paths give an empty rect, which tapRow and scrollToRow use to turn away rows that
// do not exist.
Rect TableView::rectForRowAtIndexPath(const IndexPath& p) {
  ensureModel();
  if (p.section < 0 || p.section >= static_cast<int>(sections_.size())) return {};
  const Section& s = sections_[static_cast<std::size_t>(p.section)];
  if (p.row < 0 || p.row >= static_cast<int>(s.rowTops.size())) return {};
  return {0, s.rowTops[static_cast<std::size_t>(p.row)], bounds().width(),
          s.rowHeights[static_cast<std::size_t>(p.row)]};
}

Rect TableView::rectForSection(int section) {
  ensureModel();
  if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
  const Section& s = sections_[static_cast<std::size_t>(section)];
  return {0, s.top, bounds().width(), s.bottom - s.top};
}

Rect TableView::rectForHeaderInSection(int section) {
  Rect r = rectForSection(section);
  // An unknown section gives an empty rect, so this test also guards the index below.
  if (r.isEmpty()) return {};
  return {0, r.y(), r.width(), sections_[static_cast<std::size_t>(section)].header};
}

std::vector<IndexPath> TableView::indexPathsForRowsInRect(const Rect& rect) {
  ensureModel();
  std::vector<IndexPath> out;
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    if (sec.bottom <= rect.minY() || sec.top >= rect.maxY()) continue;
    // Finds the first row starting below the rect's top edge, then steps back one, since that
    // earlier row may reach into it. With tops 28, 72 and 116 and an edge at 80, it finds row 2
    // and starts from row 1.
    auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), rect.minY());
    std::size_t r = first == sec.rowTops.begin()
                        ? 0
                        : static_cast<std::size_t>(first - sec.rowTops.begin()) - 1;
    for (; r < sec.rowTops.size() && sec.rowTops[r] < rect.maxY(); ++r) {
      // Rows that merely touch the top edge, and rows without height, are left out.
      if (sec.rowTops[r] + sec.rowHeights[r] > rect.minY() && sec.rowHeights[r] > 0) {
        out.push_back({static_cast<int>(s), static_cast<int>(r)});
      }
    }
  }
  return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) {
  // A thin strip stands in for the point. On the border between two rows the lower one wins, and a
  // point well inside a header or footer finds none.
  auto hits = indexPathsForRowsInRect(Rect(0, point.y, bounds().width(), 0.001));
  if (hits.empty() || point.x < 0 || point.x >= bounds().width()) return std::nullopt;
  return hits.front();
}

// Compares by identity among the cells now in place, so a cell waiting for reuse has no path.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) {
  for (auto& [p, c] : visible_) {
    if (c.get() == &cell) return p;
  }
  return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& path) {
  // Pending layout runs first, so the answer reflects reloads and edits; this may call the data
  // source.
  layoutIfNeeded();
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
  layoutIfNeeded();
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
  layoutIfNeeded();
  std::vector<IndexPath> out;
  for (auto& [p, c] : visible_) out.push_back(p);
  return out;
}

// Makes a header view when its section header first comes into view and keeps it in headers_ until
// a reload or an applied edit clears them. Headers sit at their section's top and scroll with the
// rows.
void TableView::placeHeaders(const Rect& visible) {
  auto ds = source();
  auto d = tableDelegate();
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    Rect frame(0, sec.top, bounds().width(), sec.header);
    int section = static_cast<int>(s);
    if (sec.header <= 0 || !frame.intersects(visible)) continue;
    auto& header = headers_[section];
    if (!header) {
      // The delegate's own view comes first; the data source's title in a label is the fallback.
      header = d ? d->viewForHeaderInSection(*this, section) : nullptr;
      if (!header && ds) {
        if (auto title = ds->titleForHeaderInSection(*this, section)) {
          auto label = std::make_shared<Label>();
          label->setText(*title);
          label->setFont(Font::boldSystemFont(17));
          label->setBackgroundColor(Color::rgba(0.97, 0.97, 0.97, 1));
          header = label;
        }
      }
      if (!header) continue;
      addSubview(header);
    }
    header->setFrame(frame);
  }
}

// Brings cells in line with the bounds: refresh the model, find the rows in view, recycle the
// others, then fill the gaps and place the headers.
void TableView::layoutSubviews() {
  ensureModel();
  if (tableHeader_)
    tableHeader_->setFrame(Rect(0, 0, bounds().width(), tableHeader_->bounds().height()));
  Rect visible = bounds();
  auto wanted = indexPathsForRowsInRect(visible);
  std::set<IndexPath> wantedSet(wanted.begin(), wanted.end());
  // Recycling comes before new cells are requested, so cells that just left can serve the rows
  // coming in.
  recycle([&](const IndexPath& p) { return wantedSet.count(p) > 0; });
  auto d = tableDelegate();
  auto ds = source();
  for (auto& p : wanted) {
    auto& cell = visible_[p];
    if (!cell) {
      cell = ds ? ds->cellForRowAtIndexPath(*this, p) : nullptr;
      if (!cell) {
        // The lookup above created an empty entry; it must go before the throw, because other
        // methods use the cells in visible_ without a null check.
        visible_.erase(p);
        fail("the table's data source answered no cell for row " + std::to_string(p.row) +
             " of section " + std::to_string(p.section));
      }
      // A reused cell may still show the state of its former row, so selection is set from
      // selected_.
      cell->setSelected(selected_.count(p) > 0);
      // Index 0 puts cells behind the other subviews, so headers stay on top.
      insertSubview(cell, 0);
      cell->setFrame(rectForRowAtIndexPath(p));
      if (d) d->willDisplayCell(*this, *cell, p);
    } else {
      // Kept cells are placed again because heights or width may have changed.
      cell->setFrame(rectForRowAtIndexPath(p));
    }
  }
  placeHeaders(visible);
}

// Selects without asking or telling the delegate about it, unlike tapRow. A null path clears the
// whole selection.
void TableView::selectRow(const std::optional<IndexPath>& path, bool animated,
                          ScrollPosition position) {
  if (!path) {
    // Loops over a copy because deselectRow erases from selected_.
    for (auto p : std::set<IndexPath>(selected_)) deselectRow(p, animated);
    return;
  }
  if (!allowsMultiple_) {
    for (auto p : std::set<IndexPath>(selected_)) {
      if (p != *path) deselectRow(p, animated);
    }
  }
  // Recorded even when the row has no cell; layoutSubviews applies it once the row comes into
  // view.
  selected_.insert(*path);
  if (auto it = visible_.find(*path); it != visible_.end()) it->second->setSelected(true, animated);
  if (position != ScrollPosition::None) scrollToRow(*path, position, animated);
}

void TableView::deselectRow(const IndexPath& path, bool animated) {
  selected_.erase(path);
  if (auto it = visible_.find(path); it != visible_.end()) it->second->setSelected(false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  // With several rows selected this is the first in path order, not the latest chosen.
  return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
  return {selected_.begin(), selected_.end()};
}

// The delegate may refuse the tap, or redirect it to another row. With single selection, tapping
// row 3 while row 1 is selected reports the deselection of 1 before the selection of 3; tapping
// the selected row again reports only a selection.
void TableView::tapRow(const IndexPath& path) {
  if (!allowsSelection_ || rectForRowAtIndexPath(path).isEmpty()) return;
  auto d = tableDelegate();
  if (d && !d->shouldHighlightRowAtIndexPath(*this, path)) return;
  // With multiple selection a second tap turns the row off, and willSelectRowAtIndexPath is not
  // asked.
  if (allowsMultiple_ && selected_.count(path)) {
    deselectRow(path, false);
    if (d) d->didDeselectRowAtIndexPath(*this, path);
    return;
  }
  std::optional<IndexPath> target = d ? d->willSelectRowAtIndexPath(*this, path) : path;
  if (!target) return;
  if (!allowsMultiple_) {
    for (auto p : std::set<IndexPath>(selected_)) {
      if (p == *target) continue;
      deselectRow(p, false);
      if (d) d->didDeselectRowAtIndexPath(*this, p);
    }
  }
  selected_.insert(*target);
  // Looking up the cell may run a layout; the path is already in selected_, so a cell made there
  // starts out selected.
  if (auto cell = cellForRowAtIndexPath(*target)) cell->setSelected(true, false);
  if (d) d->didSelectRowAtIndexPath(*this, *target);
}

void TableView::touchesEnded(const std::vector<Touch>& touches) {
  // A touch that ends while the table scrolls does not count as a tap. Otherwise the first touch
  // decides, so the list must not be empty.
  if (isDragging() || isDecelerating()) return;
  auto p = indexPathForRowAtPoint(convertPointFrom(touches.front().location, nullptr));
  if (p) tapRow(*p);
}

void TableView::scrollToRow(const IndexPath& path, ScrollPosition position, bool animated) {
  Rect r = rectForRowAtIndexPath(path);
  if (r.isEmpty()) return;
  double h = bounds().height(), y = contentOffset().y;
  switch (position) {
    case ScrollPosition::Top:
      y = r.minY();
      break;
    case ScrollPosition::Middle:
      y = r.midY() - h / 2;
      break;
    case ScrollPosition::Bottom:
      y = r.maxY() - h;
      break;
    case ScrollPosition::None:
      // Moves as little as possible: with a height of 400 and offset 0, a row from 440 to 484
      // gives 84, and a row fully in view gives no move. For a row taller than the view, the
      // bottom edge can win.
      if (r.minY() < y) y = r.minY();
      if (r.maxY() > y + h) y = r.maxY() - h;
      break;
  }
  // Keeps the target within the scrollable range: with a maximum offset of 600, asking for a row
  // at 900 on top stops at 600.
  y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
  setContentOffset({contentOffset().x, y}, animated);
}

}  // namespace platform::ui
