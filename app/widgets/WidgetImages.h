#pragma once

#include <string>

#include "platform/ui/Image.h"

// A picture of the shared widgets by resource name: the app bundle's when it ships one, else a
// plain drawing of our own, so that the widgets always show their parts. Never null for the names
// the widgets use ("Dice_pink", "bell_off", "960_app_zorvik@2x", "1136_app_zorvik@2x",
// "sinusoid_retina_1" to "_3", "ZVActivityIndicator.bundle/activity_*", "Cover-list1" to "26",
// "Cover_Plate_01" to "16"); null for other names the bundle does not have.
platform::ui::ImagePtr widgetImage(const std::string& name);
