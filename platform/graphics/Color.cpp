/*
 * Converts colours between RGB, HSB and 8-bit components, and blends and prints them. The
 * conversions to HSB and back both split the hue circle into six sectors.
 */
#include "platform/graphics/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::graphics {

namespace {
// Clamps before rounding, so out-of-range components saturate instead of wrapping; 0.5 becomes
// 127.5 and rounds to 128.
std::uint8_t to8(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}
}  // namespace

// Negative hues become 0 and hues of 1 or more wrap. Hue 0.25 at full saturation and brightness
// gives h = 1.5, sector 1, f = 0.5 and q = 0.5, hence (0.5, 1, 0).
Color Color::fromHSB(double hue, double saturation, double brightness, double a) {
  double h = std::fmod(std::max(hue, 0.0), 1.0) * 6.0;
  double s = std::clamp(saturation, 0.0, 1.0), v = std::clamp(brightness, 0.0, 1.0);
  int i = static_cast<int>(std::floor(h)) % 6;
  double f = h - std::floor(h);
  double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0:
      return {v, t, p, a};
    case 1:
      return {q, v, p, a};
    case 2:
      return {p, v, t, a};
    case 3:
      return {p, q, v, a};
    case 4:
      return {t, p, v, a};
    default:
      return {v, p, q, a};
  }
}

Color::HSB Color::hsb() const {
  double mx = std::max({red, green, blue}), mn = std::min({red, green, blue});
  HSB out;
  out.alpha = alpha;
  out.brightness = mx;
  double delta = mx - mn;
  out.saturation = mx > 0 ? delta / mx : 0;
  // Greys have no hue and keep 0, which also avoids dividing by a zero delta.
  if (delta > 0) {
    double h;
    if (mx == red) {
      h = (green - blue) / delta;
    } else if (mx == green) {
      h = 2 + (blue - red) / delta;
    } else {
      h = 4 + (red - green) / delta;
    }
    h /= 6;
    // Colours between magenta and red come out negative: (1, 0, 0.5) gives -0.5 / 6, which wraps
    // to about 0.917.
    if (h < 0) h += 1;
    out.hue = h;
  }
  return out;
}

Color Color::mix(const Color& to, double t) const {
  return {red + (to.red - red) * t, green + (to.green - green) * t, blue + (to.blue - blue) * t,
          alpha + (to.alpha - alpha) * t};
}

std::uint8_t Color::r8() const { return to8(red); }
std::uint8_t Color::g8() const { return to8(green); }
std::uint8_t Color::b8() const { return to8(blue); }
std::uint8_t Color::a8() const { return to8(alpha); }

std::string Color::description() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%g, %g, %g, %g)", red, green, blue, alpha);
  return buf;
}

}  // namespace platform::graphics
