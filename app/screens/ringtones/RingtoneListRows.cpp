/*
 * Builds, fills and refreshes the table rows that show ringtones. A table first gets a cell
 * factory for an identifier, and a row request then dequeues a cell, fills it and wires its play
 * button. The row request also writes the index path into the ringtone, and a later reload reads
 * it back to find the row.
 */
#include "app/screens/ringtones/RingtoneListRows.h"

#include "app/screens/ringtones/ZVSearchedRingtoneCell.h"
#include "app/widgets/ImageUtil.h"

using platform::ui::IndexPath;
using platform::ui::TableView;

namespace ringtone_rows {

void registerRingtoneCell(TableView& table, const std::string& identifier) {
  table.registerCell(identifier, [](const std::string& id) -> std::shared_ptr<ZVRingtoneCell> {
    if (id == "SearchCell") return std::make_shared<ZVSearchedRingtoneCell>(id);
    return std::make_shared<ZVRingtoneCell>(id);
  });
}

std::shared_ptr<platform::ui::TableViewCell> ringtoneRow(
    TableView& table, const IndexPath& path, const ZVZorvikRingtonePtr& ringtone,
    const std::function<void(platform::ui::View&)>& onPlay, bool hideShare,
    const std::string& identifier) {
  auto cell = std::dynamic_pointer_cast<ZVRingtoneCell>(table.dequeueReusableCell(identifier));
  if (!cell) cell = std::make_shared<ZVSearchedRingtoneCell>(identifier);
  cell->fillRingtone(ringtone);
  if (ringtone) ringtone->setIndexPath(ZVZorvikRingtone::IndexPath{path.section, path.row});
  cell->setAlbumImage(ImageUtil::coverListImageForRow(path.row));
  // Filling the cell sets the share button's visibility again, so the hiding has to come after it.
  if (hideShare) cell->shareButton()->setHidden(true);
  auto& play = *cell->playButton();
  // A reused cell still holds the action of its former row; without this, one tap would run both.
  play.removeTarget(nullptr, platform::ui::kControlEventAllEvents);
  play.addTarget(
      cell.get(), [onPlay](platform::ui::Control& sender) { onPlay(sender); },
      platform::ui::kControlEventTouchUpInside);
  return cell;
}

void reloadRowOf(TableView& table, const ZVZorvikRingtonePtr& ringtone,
                 const std::vector<ZVZorvikRingtonePtr>& list) {
  if (!ringtone || !ringtone->indexPath()) return;
  const auto row = ringtone->indexPath()->row;
  if (row < 0 || static_cast<std::size_t>(row) >= list.size() || list[row] != ringtone) return;
  // The table can lag behind the list: with 12 ringtones but 10 rows shown, row 11 is skipped.
  if (row >= table.numberOfRowsInSection(0)) return;
  table.reloadRows({IndexPath::forRow(static_cast<int>(row), 0)});
}

}  // namespace ringtone_rows
