#pragma once

#include <memory>
#include <string>

#include "app/screens/ringtones/ZVRingtoneAdsHooks.h"

// The ringtone screens' ad hooks over the mediation framework: a ZVTableViewAdPlacer for a
// list, a ZVCollectionViewAdPlacer for the similar ringtones, and a banner ad unit view that
// presents from its screen. Main thread.
class ZVRingtoneScreensAds : public ZVRingtoneAdsHooks {
 public:
  std::shared_ptr<void> placeAdsToTableView(
      const std::shared_ptr<platform::ui::TableView>& tableView,
      const std::shared_ptr<platform::ui::ViewController>& screen,
      const std::string& renderingClass) override;
  std::shared_ptr<void> placeAdsToCollection() override;
  platform::ui::ViewPtr loadSmallBanner(
      const std::string& adUnitID, platform::ui::Size size,
      const std::shared_ptr<platform::ui::ViewController>& screen) override;
};
