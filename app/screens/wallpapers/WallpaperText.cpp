/*
 * Fetches the wallpaper screens' texts from the main bundle's localisation.
 */
#include "app/screens/wallpapers/WallpaperText.h"

#include "platform/app/Bundle.h"

std::string wallpaperText(const std::string& key) {
  return platform::Bundle::mainBundle()->localizedString(key, "", "");
}
