#pragma once

// Registers the wallpaper screens with the app's storyboard (platform::ui::SceneRegistry) under
// their class names: "ZVWallpapersCategoryCollectionViewController",
// "ZVWallpapersCollectionViewController", "ZVWallpaperViewController" and
// "ZVWallpaperPreviewViewController". Called once by the app shell at launch.
void registerWallpaperScenes();
