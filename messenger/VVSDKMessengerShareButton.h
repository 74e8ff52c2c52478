#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

// Looks of the share buttons; any other value gives a plain button without colours or glyph.
enum VVSDKMessengerShareButtonStyle : unsigned {
  VVSDKMessengerShareButtonStyleBlue = 0,
  VVSDKMessengerShareButtonStyleWhite = 1,
  VVSDKMessengerShareButtonStyleWhiteBordered = 2,
};

// Ready-made "Send" buttons in the messenger's colours, drawn in code: a wide rectangular one
// with a title and the messenger glyph, and a circular one with the glyph only. The caller wires
// the action. Main thread only.
class VVSDKMessengerShareButton {
 public:
  // 365 x 45 points, corner radius 5, the localized "Send" in HelveticaNeue 16.
  static std::shared_ptr<platform::ui::Button> rectangularButtonWithStyle(unsigned style);
  // `width` x `width` points; the 75-point circle drawing is scaled to fit.
  static std::shared_ptr<platform::ui::Button> circularButtonWithStyle(unsigned style,
                                                                       double width = 75.0);
};

// Red 0, green 132/255, blue 1.
platform::ui::Color VVSDKMessengerBlueColor();

// The rectangular button's 23 x 45 point glyph (a speech bubble with a bolt cut out of it) in
// the colour, at the screen's scale.
platform::ui::ImagePtr VVSDKMessengerGlyphPath(const platform::ui::Color& color);
// The circular button's 75-point picture: a filled circle, an optional 1-point border, and the
// glyph across two thirds of it.
platform::ui::ImagePtr VVSDKMessengerCircularButtonImage(
    const platform::ui::Color& fill, const std::optional<platform::ui::Color>& border,
    const platform::ui::Color& glyph);
// The length rounded to whole pixels of the main screen.
double VVSDKMessengerPixelAlignedValue(double length);
// The rectangle of that size whose centre is the outer rectangle's centre.
platform::ui::Rect VVSDKMessengerRectCenteredInRect(double width, double height,
                                                    const platform::ui::Rect& outer);
