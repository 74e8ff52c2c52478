#pragma once

#include <string>

// The app's storyboard: registers every screen library's scenes, then the five tab navigation
// controllers, then a placeholder for each scene the tabs and the router name that no library
// registered. Call once at start, before the root is built (registering again replaces).
void registerAppScenes();

namespace AppScenes {

// The tabs' navigation controllers.
inline constexpr const char* kMyRingtonesNavigation = "CBNavigationController";
inline constexpr const char* kSearchNavigation = "SearchNavigationController";
inline constexpr const char* kChartsNavigation = "ChartsNavigationController";
inline constexpr const char* kEventsNavigation = "EventsNavigationController";
inline constexpr const char* kWallpapersNavigation = "WallpapersNavigationController";

// The tabs' first screens and the screens the router opens.
inline constexpr const char* kMyRingtones = "MyRingtonesViewController";
inline constexpr const char* kSearch = "ZVSearchTableViewController";
inline constexpr const char* kCharts = "ZVPopularTableViewController";
inline constexpr const char* kCollections = "ZVRingtoneCollectionTableViewController";
inline constexpr const char* kWallpaperCategories = "ZVWallpapersCategoryCollectionViewController";
inline constexpr const char* kSelectedRingtone = "ZVSelectedRingtoneViewController";
inline constexpr const char* kCollectionRingtones = "ZVCollectionRingtonesTableViewController";
inline constexpr const char* kGiffRingtone = "ZVGiffRingtoneViewController";

// Whether the scene is a real screen (registered by its library), not a placeholder.
bool isBuilt(const std::string& sceneIdentifier);

}  // namespace AppScenes
