#pragma once

#include "platform/graphics/Color.h"

// Tests on colours that the colour extraction uses (components in device RGB, 0 to 1; luminance
// 0.2126 red + 0.7152 green + 0.0722 blue of the components as they are).
namespace zv_color {

using platform::graphics::Color;

double luminance(const Color& color);
// Luminance below 0.5.
bool isDarkColor(const Color& color);
// All three components above 0.91, or all below 0.09.
bool isBlackOrWhite(const Color& color);
// Some channel differs by more than 0.25, and the two are not both grey.
bool isDistinctWithCompareColor(const Color& color, const Color& other);
// (L1 + 0.05) / (L2 + 0.05) > 1.6 with L1 the larger luminance.
bool isContrastingColorWithCompareColor(const Color& color, const Color& other);
double contrastRatio(const Color& color, const Color& other);
// The colour with its saturation raised to the minimum (same hue, brightness and alpha), or the
// colour itself when it is saturated enough.
Color colorWithMinimumSaturation(const Color& color, double minSaturation);

}  // namespace zv_color
