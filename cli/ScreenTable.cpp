#include "cli/ScreenTable.h"

#include <filesystem>

#include "app/editor/screen/SongViewController.h"
#include "app/shell/AppScenes.h"
#include "app/shell/ZVBaseTabBarController.h"
#include "cli/AppSession.h"
#include "cli/CommandFailure.h"
#include "cli/EditorCommands.h"
#include "platform/app/Sandbox.h"
#include "tools/devserver/MediaMaker.h"

namespace {

using Show = ScreenEntry::Show;
using Tab = ZVBaseTabBarController::Tab;

// The editor takes the picked song from the media picker: a generated one in the app's tmp.
void prepareSongScreen(platform::ui::ViewController&, AppSession&) {
  const std::string song = platform::Sandbox::tmp() + "/Screens Song.m4a";
  if (!std::filesystem::exists(song)) {
    if (auto error =
            devserver::MediaMaker::makeDefault()->makeRingtone(song, devserver::ToneSpec{40, 5}))
      throw CommandFailure("the editor's song could not be made: " + error->localizedDescription());
  }
  auto item = EditorCommands::songItem(song);
  SongViewController::setCurrentMediaItemSource([item] { return item; });
}

}  // namespace

const std::vector<ScreenEntry>& screenTable() {
  static const std::vector<ScreenEntry> table{
      {.scene = AppScenes::kCharts, .tab = Tab::kChartsTab, .show = Show::TabRoot},
      {.scene = AppScenes::kSearch, .tab = Tab::kSearchTab, .show = Show::TabRoot},
      {.scene = AppScenes::kCollections, .tab = Tab::kEventsTab, .show = Show::TabRoot},
      {.scene = AppScenes::kCollectionRingtones, .tab = Tab::kEventsTab, .show = Show::Push},
      {.scene = AppScenes::kSelectedRingtone, .tab = Tab::kMyRingtonesTab, .show = Show::Push},
      {.scene = AppScenes::kMyRingtones, .tab = Tab::kMyRingtonesTab, .show = Show::TabRoot},
      {.scene = SongViewController::kSceneIdentifier,
       .tab = Tab::kMyRingtonesTab,
       .show = Show::Push,
       .prepare = prepareSongScreen},
      {.scene = AppScenes::kWallpaperCategories, .tab = Tab::kWallpapersTab, .show = Show::TabRoot},
      {.scene = "ZVWallpapersCollectionViewController",
       .tab = Tab::kWallpapersTab,
       .show = Show::Push},
      {.scene = "ZVWallpaperViewController", .tab = Tab::kWallpapersTab, .show = Show::Push},
      {.scene = AppScenes::kGiffRingtone, .tab = Tab::kMyRingtonesTab, .show = Show::Push},
      {.scene = "ZVLoginViewController", .tab = Tab::kMyRingtonesTab, .show = Show::Present},
      {.scene = "InstructionsViewController", .tab = Tab::kMyRingtonesTab, .show = Show::Push},
  };
  return table;
}
