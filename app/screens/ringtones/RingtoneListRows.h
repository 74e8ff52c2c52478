#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "platform/ui/TableView.h"

// Row helpers the ringtone lists share.
namespace ringtone_rows {

// Registers the ringtone row under "SearchCell" (with a check mark for the user's ringtones), or
// the plain ringtone row under another identifier.
void registerRingtoneCell(platform::ui::TableView& table,
                          const std::string& identifier = "SearchCell");
// The row of a ringtone, filled, its share button hidden unless asked otherwise, the list cover for
// the row, the ringtone given the row's index path; `onPlay` becomes the action of its play button.
std::shared_ptr<platform::ui::TableViewCell> ringtoneRow(
    platform::ui::TableView& table, const platform::ui::IndexPath& path,
    const ZVZorvikRingtonePtr& ringtone, const std::function<void(platform::ui::View&)>& onPlay,
    bool hideShare = true, const std::string& identifier = "SearchCell");
// Reloads the ringtone's row when the row still shows it (a list reloaded meanwhile may have
// moved or dropped it).
void reloadRowOf(platform::ui::TableView& table, const ZVZorvikRingtonePtr& ringtone,
                 const std::vector<ZVZorvikRingtonePtr>& list);

}  // namespace ringtone_rows
