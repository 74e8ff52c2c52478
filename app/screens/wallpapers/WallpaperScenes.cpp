/*
 * Ties each wallpaper screen's scene name to a function that makes the screen. The two grids come
 * from their own make(), the other two straight from std::make_shared.
 */
#include "app/screens/wallpapers/WallpaperScenes.h"

#include "app/screens/wallpapers/ZVWallpaperPreviewViewController.h"
#include "app/screens/wallpapers/ZVWallpaperViewController.h"
#include "app/screens/wallpapers/ZVWallpapersCategoryCollectionViewController.h"
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"
#include "platform/ui/SceneRegistry.h"

void registerWallpaperScenes() {
  // The registry is shared by the whole process, so the test fixture clears it before calling this
  // for each test and again afterwards.
  auto& scenes = platform::ui::SceneRegistry::shared();
  scenes.registerScene("ZVWallpapersCategoryCollectionViewController",
                       [] { return ZVWallpapersCategoryCollectionViewController::make(); });
  scenes.registerScene("ZVWallpapersCollectionViewController",
                       [] { return ZVWallpapersCollectionViewController::make(); });
  scenes.registerScene("ZVWallpaperViewController",
                       [] { return std::make_shared<ZVWallpaperViewController>(); });
  scenes.registerScene("ZVWallpaperPreviewViewController",
                       [] { return std::make_shared<ZVWallpaperPreviewViewController>(); });
}
