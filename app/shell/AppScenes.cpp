#include "app/shell/AppScenes.h"

#include <memory>
#include <set>

#include "app/editor/screen/SongViewController.h"
#include "app/screens/account/AccountScenes.h"
#include "app/screens/gifs/GiffScenes.h"
#include "app/screens/ringtones/RingtoneScenes.h"
#include "app/screens/wallpapers/WallpaperScenes.h"
#include "app/shell/CBNavigationController.h"
#include "app/shell/PlaceholderViewController.h"
#include "app/widgets/WidgetScenes.h"
#include "platform/ui/SceneRegistry.h"

namespace {

using platform::ui::SceneRegistry;
using platform::ui::ViewControllerPtr;

// The screen libraries' own registrations (one line each).
void registerLibraryScenes() {
  SongViewController::registerScene();
  registerWidgetScenes();
  registerRingtoneScenes();
  registerAccountScenes();
  registerWallpaperScenes();
  registerGifScenes();
}

// The pointers refer to string literals, so copies of a Tab stay valid for the whole run.
struct Tab {
  const char* navigation;
  const char* root;
  const char* title;
};

constexpr Tab kTabs[] = {
    {AppScenes::kMyRingtonesNavigation, AppScenes::kMyRingtones, "Ringtones"},
    {AppScenes::kSearchNavigation, AppScenes::kSearch, "Search"},
    {AppScenes::kChartsNavigation, AppScenes::kCharts, "Charts"},
    {AppScenes::kEventsNavigation, AppScenes::kCollections, "Collections"},
    {AppScenes::kWallpapersNavigation, AppScenes::kWallpaperCategories, "Wallpapers"},
};

// Scenes the router and the tabs open, stood in for until their library registers them.
constexpr const char* kRoutedScenes[] = {
    AppScenes::kMyRingtones,
    AppScenes::kSearch,
    AppScenes::kCharts,
    AppScenes::kCollections,
    AppScenes::kWallpaperCategories,
    AppScenes::kSelectedRingtone,
    AppScenes::kCollectionRingtones,
    AppScenes::kGiffRingtone,
};

// Main thread only, as the registration.
std::set<std::string>& placeholderScenes() {
  static std::set<std::string> scenes;
  return scenes;
}

}  // namespace

void registerAppScenes() {
  auto& scenes = SceneRegistry::shared();
  placeholderScenes().clear();
  registerLibraryScenes();
  for (const char* scene : kRoutedScenes) {
    // A scene that a library has registered keeps its own factory, which is why this loop has to
    // follow registerLibraryScenes().
    if (scenes.hasScene(scene)) continue;
    placeholderScenes().insert(scene);
    scenes.registerScene(scene, [scene]() -> ViewControllerPtr {
      return std::make_shared<PlaceholderViewController>(scene);
    });
  }
  for (const Tab& tab : kTabs) {
    // The tab is captured by value because the factory outlives this loop.
    scenes.registerScene(tab.navigation, [tab]() -> ViewControllerPtr {
      auto root = SceneRegistry::shared().instantiate(tab.root);
      std::shared_ptr<platform::ui::NavigationController> navigation;
      // Converting to std::string compares the text; comparing two const char* would compare
      // addresses. Only the ringtones tab gets the controller that manages the back swipe.
      if (tab.navigation == std::string(AppScenes::kMyRingtonesNavigation)) {
        navigation = std::make_shared<CBNavigationController>(root);
      } else {
        navigation = std::make_shared<platform::ui::NavigationController>(root);
      }
      navigation->tabBarItem().title = tab.title;
      return navigation;
    });
  }
}

bool AppScenes::isBuilt(const std::string& sceneIdentifier) {
  // An unknown identifier gives false, and so does a placeholder. A tab's navigation controller
  // counts as built even when its root is a placeholder, because only routed scenes enter the set.
  return SceneRegistry::shared().hasScene(sceneIdentifier) &&
         !placeholderScenes().contains(sceneIdentifier);
}
