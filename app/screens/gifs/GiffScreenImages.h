#pragma once

#include <string>

#include "platform/ui/Image.h"

// A picture of the GIF screen by resource name: the app bundle's when it ships one, else a plain
// drawing of our own. Never null for the names the screen uses: "pl" (play), "ps" (pause), "flg"
// (report flag), "unknown_artist", "unknown_artist_cover", "gif_share" and "gif_instructions".
platform::ui::ImagePtr giffScreenImage(const std::string& name);
