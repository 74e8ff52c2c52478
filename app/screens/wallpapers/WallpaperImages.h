#pragma once

#include <string>

#include "platform/ui/Image.h"

// A picture of the wallpaper screens by resource name: the app bundle's when it ships one, else
// a plain drawing of our own. Never null for the names the screens use ("Wallpaper-blnkst-2",
// "ic_wallpapers_active", "ic_banner_close", "ic_wallpaper_download", "ic_wallpaper_dislike").
platform::ui::ImagePtr wallpaperImage(const std::string& name);
