/*
 * Judges colours by plain arithmetic on their components. The dark and contrast tests both build
 * on luminance, while the others compare channels or saturation directly.
 */
#include "app/widgets/ZVColorTests.h"

#include <algorithm>
#include <cmath>

namespace zv_color {

// The weights add up to 1, so white gives 1; pure red gives 0.2126 and counts as dark, pure green
// 0.7152 and does not.
double luminance(const Color& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; }

bool isDarkColor(const Color& c) { return luminance(c) < 0.5; }

bool isBlackOrWhite(const Color& c) {
  return (c.red > 0.91 && c.green > 0.91 && c.blue > 0.91) ||
         (c.red < 0.09 && c.green < 0.09 && c.blue < 0.09);
}

namespace {
bool isGrey(const Color& c) {
  return std::fabs(c.red - c.green) < 0.03 && std::fabs(c.red - c.blue) < 0.03;
}
}  // namespace

bool isDistinctWithCompareColor(const Color& a, const Color& b) {
  constexpr double kThreshold = 0.25;
  if (std::fabs(a.red - b.red) <= kThreshold && std::fabs(a.green - b.green) <= kThreshold &&
      std::fabs(a.blue - b.blue) <= kThreshold) {
    return false;
  }
  // Greys of 0.5 and 0.9 differ by 0.4 in each channel, yet are not distinct because both are
  // grey.
  return !(isGrey(a) && isGrey(b));
}

double contrastRatio(const Color& a, const Color& b) {
  double la = luminance(a), lb = luminance(b);
  // The 0.05 keeps the divisor above zero for black; white against black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isContrastingColorWithCompareColor(const Color& a, const Color& b) {
  return contrastRatio(a, b) > 1.6;
}

Color colorWithMinimumSaturation(const Color& c, double minSaturation) {
  auto hsb = c.hsb();
  if (hsb.saturation >= minSaturation) return c;
  return Color::fromHSB(hsb.hue, minSaturation, hsb.brightness, hsb.alpha);
}

}  // namespace zv_color
