/*
 * Puts itself between a table and the screen's own data source and delegate so that ad rows can be
 * mixed into section 0. Index paths from the table are turned into the list's own by original
 * before they are passed on, and a path the delegate chooses is turned back by adjusted. Ad rows
 * are answered here, from the ads and map held by the stream placer. The row count must be asked
 * for before cells or heights, because that question brings the map up to date; every ad that
 * arrives therefore asks for a table reload.
 */
#include "platform/mediation/MPTableViewAdPlacer.h"

#include <algorithm>

#include "platform/app/ClassRegistry.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPNativeAdRendering.h"
#include "platform/ui/ViewController.h"

namespace platform {

std::shared_ptr<MPTableViewAdPlacer> MPTableViewAdPlacer::placerWithTableView(
    const std::shared_ptr<ui::TableView>& tableView,
    const std::shared_ptr<ui::ViewController>& viewController,
    std::vector<MPNativeAdRendererConfiguration> rendererConfigurations) {
  auto placer = std::make_shared<MPTableViewAdPlacer>();
  placer->tableView_ = tableView;
  placer->innerSource_ = std::dynamic_pointer_cast<ui::TableViewDataSource>(viewController);
  // Read before the placer installs itself below; afterwards the table's delegate would be the
  // placer, which would then forward to itself.
  placer->innerDelegate_ = std::dynamic_pointer_cast<ui::TableViewDelegate>(tableView->delegate());
  // The placer owns the stream and the stream owns both callbacks, so a strong capture would be a
  // cycle that keeps all of them alive.
  std::weak_ptr<MPTableViewAdPlacer> weak = placer;
  placer->stream_ = std::make_shared<MPStreamAdPlacer>(
      std::move(rendererConfigurations), viewController,
      [weak]() -> std::size_t {
        auto self = weak.lock();
        auto table = self ? self->tableView_.lock() : nullptr;
        auto source = self ? self->source() : nullptr;
        // With no table, source or section there are no rows to place ads among.
        if (!table || !source || source->numberOfSectionsInTableView(*table) < 1) return 0;
        // A negative count is raised to 0 first, as -1 cast to size_t would become a huge row
        // count.
        return static_cast<std::size_t>(std::max(0, source->numberOfRowsInSection(*table, 0)));
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The table is asked to reload before the owner is told, so the owner hears of an ad the
        // table already knows about.
        if (auto table = self->tableView_.lock()) table->reloadData();
        if (auto d = self->delegate()) d->tableViewAdPlacerDidPlaceAd(self->stream_->ads().size());
      });
  if (const auto* settings = placer->stream_->rendererSettings()) {
    // Copied so that the cell factory has its own string and does not depend on the settings
    // staying where they are.
    const std::string className = settings->renderingViewClass;
    tableView->registerCell(
        placer->stream_->adCellIdentifier(),
        [className](const std::string&) -> std::shared_ptr<ui::TableViewCell> {
          if (auto cell = ClassRegistry::shared().make<ui::TableViewCell>(className)) return cell;
          MPLogError("No table cell class " + className + " draws ads");
          // An unknown class still yields a plain cell; it does not implement MPNativeAdRendering,
          // so cellForRowAtIndexPath leaves it blank.
          return std::make_shared<ui::TableViewCell>();
        });
  }
  tableView->setDataSource(placer);
  tableView->setDelegate(placer);
  return placer;
}

// Ads stand in section 0 alone, so other sections pass through unchanged. With a single ad at row
// 2, table row 3 is the list's row 2, while row 2 itself gives nullopt.
std::optional<ui::IndexPath> MPTableViewAdPlacer::original(const ui::IndexPath& path) const {
  if (path.section != 0) return path;
  const auto row = stream_->map().originalRow(static_cast<std::size_t>(path.row));
  if (!row) return std::nullopt;
  return ui::IndexPath::forRow(static_cast<int>(*row), 0);
}

// The way back from original: with a single ad at row 2, the list's row 2 is table row 3.
ui::IndexPath MPTableViewAdPlacer::adjusted(const ui::IndexPath& path) const {
  if (path.section != 0) return path;
  return ui::IndexPath::forRow(
      static_cast<int>(stream_->map().adjustedRow(static_cast<std::size_t>(path.row))), 0);
}

int MPTableViewAdPlacer::numberOfSectionsInTableView(ui::TableView& table) {
  auto s = source();
  return s ? s->numberOfSectionsInTableView(table) : 0;
}

// Not a plain query: for section 0 it also updates the placement map that original, adjusted and
// adAtRow read. Five own rows with one ad placed among them answer 6.
int MPTableViewAdPlacer::numberOfRowsInSection(ui::TableView& table, int section) {
  auto s = source();
  if (!s) return 0;
  const int rows = s->numberOfRowsInSection(table, section);
  if (section != 0) return rows;
  return static_cast<int>(
      stream_->updateForContentCount(static_cast<std::size_t>(std::max(0, rows))));
}

std::shared_ptr<ui::TableViewCell> MPTableViewAdPlacer::cellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& path) {
  // A path that maps back to the list is one of its own rows, and its source makes the cell; a
  // blank cell stands in when the source is gone.
  if (auto inner = original(path)) {
    auto s = source();
    return s ? s->cellForRowAtIndexPath(table, *inner) : std::make_shared<ui::TableViewCell>();
  }
  auto cell = table.dequeueReusableCell(stream_->adCellIdentifier());
  if (!cell) cell = std::make_shared<ui::TableViewCell>();
  auto ad = stream_->adAtRow(static_cast<std::size_t>(path.row));
  // Drawing needs both an ad for the row and a cell that implements the rendering interface;
  // otherwise the cell is returned undrawn.
  if (auto* rendering = dynamic_cast<MPNativeAdRendering*>(cell.get()); ad && rendering) {
    ad->renderInView(cell, *rendering);
  }
  return cell;
}

std::optional<std::string> MPTableViewAdPlacer::titleForHeaderInSection(ui::TableView& table,
                                                                        int section) {
  auto s = source();
  return s ? s->titleForHeaderInSection(table, section) : std::nullopt;
}

// Ad rows are not editable, and neither is anything once the source is gone.
bool MPTableViewAdPlacer::canEditRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
  auto inner = original(path);
  auto s = source();
  return inner && s && s->canEditRowAtIndexPath(table, *inner);
}

void MPTableViewAdPlacer::commitEditingStyle(ui::TableView& table, int editingStyle,
                                             const ui::IndexPath& path) {
  auto inner = original(path);
  auto s = source();
  // The edit reaches the source with its own row number, so it changes the item the user sees at
  // that row.
  if (inner && s) s->commitEditingStyle(table, editingStyle, *inner);
}

std::optional<double> MPTableViewAdPlacer::heightForRowAtIndexPath(ui::TableView& table,
                                                                   const ui::IndexPath& path) {
  if (auto innerPath = original(path)) {
    auto d = inner();
    return d ? d->heightForRowAtIndexPath(table, *innerPath) : std::nullopt;
  }
  // An ad row takes its height from the size handler, given the table's current width: for a width
  // of 320, a handler answering 320 by 100 makes the row 100 high. Without a handler there is no
  // answer.
  const auto* settings = stream_->rendererSettings();
  if (!settings || !settings->viewSizeHandler) return std::nullopt;
  return settings->viewSizeHandler(table.bounds().size.width).height;
}

// Ads add rows but no sections, so section numbers in this and the other header and footer calls
// need no conversion.
std::optional<double> MPTableViewAdPlacer::heightForHeaderInSection(ui::TableView& table,
                                                                    int section) {
  auto d = inner();
  return d ? d->heightForHeaderInSection(table, section) : std::nullopt;
}

std::optional<double> MPTableViewAdPlacer::heightForFooterInSection(ui::TableView& table,
                                                                    int section) {
  auto d = inner();
  return d ? d->heightForFooterInSection(table, section) : std::nullopt;
}

ui::ViewPtr MPTableViewAdPlacer::viewForHeaderInSection(ui::TableView& table, int section) {
  auto d = inner();
  return d ? d->viewForHeaderInSection(table, section) : nullptr;
}

ui::ViewPtr MPTableViewAdPlacer::viewForFooterInSection(ui::TableView& table, int section) {
  auto d = inner();
  return d ? d->viewForFooterInSection(table, section) : nullptr;
}

bool MPTableViewAdPlacer::shouldHighlightRowAtIndexPath(ui::TableView& table,
                                                        const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  // Ad rows do not highlight, whatever the delegate would say; own rows do when there is no
  // delegate.
  if (!innerPath) return false;
  return d ? d->shouldHighlightRowAtIndexPath(table, *innerPath) : true;
}

std::optional<ui::IndexPath> MPTableViewAdPlacer::willSelectRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& path) {
  auto innerPath = original(path);
  // Refusing the selection here keeps ad rows from being selected in the table.
  if (!innerPath) return std::nullopt;
  auto d = inner();
  // This path is already the table's, so it goes back without conversion.
  if (!d) return path;
  auto chosen = d->willSelectRowAtIndexPath(table, *innerPath);
  // The delegate answers in the list's rows, possibly with another row than it was asked about.
  // With a single ad at row 1, table row 3 is asked as 2; if the delegate chooses 4, the table
  // gets 5.
  return chosen ? std::optional<ui::IndexPath>(adjusted(*chosen)) : std::nullopt;
}

void MPTableViewAdPlacer::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  // The inner delegate would have no item for an ad row, so it is told about its own rows only.
  if (innerPath && d) d->didSelectRowAtIndexPath(table, *innerPath);
}

void MPTableViewAdPlacer::didDeselectRowAtIndexPath(ui::TableView& table,
                                                    const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  if (innerPath && d) d->didDeselectRowAtIndexPath(table, *innerPath);
}

// The cell is passed on as it is and just the path is converted; ad cells, which the list did not
// make, are not reported to its delegate.
void MPTableViewAdPlacer::willDisplayCell(ui::TableView& table, ui::TableViewCell& cell,
                                          const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  if (innerPath && d) d->willDisplayCell(table, cell, *innerPath);
}

void MPTableViewAdPlacer::didEndDisplayingCell(ui::TableView& table, ui::TableViewCell& cell,
                                               const ui::IndexPath& path) {
  auto innerPath = original(path);
  auto d = inner();
  // Ad cells are left out here as in willDisplayCell, so the delegate does not get an end for a
  // cell it was not told about.
  if (innerPath && d) d->didEndDisplayingCell(table, cell, *innerPath);
}

}  // namespace platform
