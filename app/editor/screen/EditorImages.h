#pragma once

#include <string>

#include "platform/ui/Image.h"

// A picture of the editor by resource name ("<bundle>/<name>" when a bundle is given): the app
// bundle's when it ships one, else a plain drawing of our own so that the editor always shows
// its parts. Never null for the names the editor uses ("Indicator", "semicircleLeft",
// "semicircleRight", "Popover", "play@2x", "pause@2x", "slider_thumb_bg").
platform::ui::ImagePtr editorImage(const std::string& bundle, const std::string& name);
