#pragma once

#include <memory>
#include <string>

#include "platform/ui/Types.h"
#include "platform/ui/View.h"

namespace platform::ui {
class TableView;
class ViewController;
}  // namespace platform::ui

// The class the ringtone lists draw their native ads with.
inline constexpr const char* kRingtoneAdCellClass = "ZVRingtoneNativeAdCell";

// The ringtone screens' ad set-ups hand their lists and their banner slot to these hooks, which
// the app's ads install at launch. Nothing in the app runs the set-ups; without hooks they do
// nothing. Main thread.
class ZVRingtoneAdsHooks {
 public:
  virtual ~ZVRingtoneAdsHooks() = default;

  // Starts placing native ads among the table's rows for the screen, drawn with the cell class;
  // answers the placer's owner, which the screen keeps.
  virtual std::shared_ptr<void> placeAdsToTableView(
      const std::shared_ptr<platform::ui::TableView>& tableView,
      const std::shared_ptr<platform::ui::ViewController>& screen,
      const std::string& renderingClass) = 0;
  // Starts placing native ads in the similar-ringtones grid; answers the owner.
  virtual std::shared_ptr<void> placeAdsToCollection() = 0;
  // A banner of the ad unit and size that presents from the screen, loading.
  virtual platform::ui::ViewPtr loadSmallBanner(
      const std::string& adUnitID, platform::ui::Size size,
      const std::shared_ptr<platform::ui::ViewController>& screen) = 0;

  // nullptr removes them.
  static void setCurrent(std::shared_ptr<ZVRingtoneAdsHooks> hooks);
  static std::shared_ptr<ZVRingtoneAdsHooks> current();
};
