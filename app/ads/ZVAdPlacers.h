#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/mediation/MPCollectionViewAdPlacer.h"
#include "platform/mediation/MPTableViewAdPlacer.h"

// Picks one of two ad units by the current time: whole milliseconds since 1970 on
// platform::Clock, even -> the second, odd -> the first.
const char* ZVChooseAdUnitID(const char* firstID, const char* secondID);

// Places native ads in a ringtone list: a table placer for the table and the screen, drawing
// ads with the given cell class in rows as wide as the table and 85 points high. Main thread.
class ZVTableViewAdPlacer : public platform::MPTableViewAdPlacerDelegate,
                            public std::enable_shared_from_this<ZVTableViewAdPlacer> {
 public:
  static constexpr const char* kFirstAdUnitID = "d19f3b6a20e7457c91a4c8e5f2b0d737";
  static constexpr const char* kSecondAdUnitID = "d19f3b6a20e7457c91a4c8e5f2b0d737";
  static constexpr double kAdRowHeight = 85;

  void placeAdsToTableView(const std::shared_ptr<platform::ui::TableView>& tableView,
                           const std::shared_ptr<platform::ui::ViewController>& viewController,
                           const std::string& renderingClass);

  const std::shared_ptr<platform::MPTableViewAdPlacer>& mopubNativeAdPlacer() const {
    return mopubNativeAdPlacer_;
  }

 private:
  std::shared_ptr<platform::MPTableViewAdPlacer> mopubNativeAdPlacer_;
};

// Loads native ads for a grid of similar ringtones through its framework placer, which nothing
// gives it: without one the placement loads nothing. Main thread.
class ZVCollectionViewAdPlacer {
 public:
  static constexpr const char* kFirstAdUnitID = "0a7e4c2b91d8463f8e5b2c7d0f4a1b39";
  static constexpr const char* kSecondAdUnitID = "1b8f5d3c02e9474a9f6c3d8e1a5b2c40";

  // Answers the ad unit asked for (empty when there is no placer to ask).
  std::string placeAdsToTableViewRenderingClass();

  const std::shared_ptr<platform::MPCollectionViewAdPlacer>& mopubNativeAdPlacer() const {
    return mopubNativeAdPlacer_;
  }
  void setMopubNativeAdPlacer(std::shared_ptr<platform::MPCollectionViewAdPlacer> placer) {
    mopubNativeAdPlacer_ = std::move(placer);
  }

 private:
  std::shared_ptr<platform::MPCollectionViewAdPlacer> mopubNativeAdPlacer_;
};
