#pragma once

#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/Image.h"

// Colours, texts and pictures the ringtone screens share.
namespace ringtone_style {

// Tints, rings, buttons and the create button.
inline platform::graphics::Color accent() {
  return platform::graphics::Color::rgba(241.0 / 255.0, 0, 0.4, 1);
}

// The text of a localisation key in the main bundle (the key itself when it has none).
std::string localized(const std::string& key);

// A picture by resource name: the app bundle's when it ships one, else a plain drawing of our
// own so that every screen shows its parts. Null only for "" and names nobody draws.
platform::ui::ImagePtr image(const std::string& name);

}  // namespace ringtone_style
