/*
 * Defines the colour value used for drawing and sampling, with named constants, HSB conversion,
 * mixing and 8-bit access. Components are plain doubles that nothing here clamps on construction;
 * the range is enforced only when they are turned into 8-bit values.
 */
#pragma once

#include <cstdint>
#include <string>

namespace platform::graphics {

// An sRGB colour with straight (not premultiplied) alpha; components 0 to 1.
struct Color {
  // A default-constructed colour is fully transparent black, equal to clearColor().
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;

  static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  static Color rgba255(int r, int g, int b, double a = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
  }
  // A grey of the given white level.
  static Color withWhite(double level, double a = 1) { return {level, level, level, a}; }
  // Hue is a fraction of a full turn, not degrees, so 0.5 is cyan.
  static Color fromHSB(double hue, double saturation, double brightness, double a = 1);

  static Color clearColor() { return {0, 0, 0, 0}; }
  static Color blackColor() { return {0, 0, 0, 1}; }
  static Color whiteColor() { return {1, 1, 1, 1}; }
  static Color grayColor() { return {0.5, 0.5, 0.5, 1}; }
  static Color lightGrayColor() { return withWhite(2.0 / 3.0); }
  static Color darkGrayColor() { return withWhite(1.0 / 3.0); }
  static Color redColor() { return {1, 0, 0, 1}; }
  static Color greenColor() { return {0, 1, 0, 1}; }
  static Color blueColor() { return {0, 0, 1, 1}; }

  struct HSB {
    double hue = 0, saturation = 0, brightness = 0, alpha = 0;
  };
  HSB hsb() const;
  Color withAlpha(double a) const { return {red, green, blue, a}; }
  // Linear interpolation of every component, t in [0, 1].
  Color mix(const Color& to, double t) const;
  // 8-bit components, rounded.
  std::uint8_t r8() const;
  std::uint8_t g8() const;
  std::uint8_t b8() const;
  std::uint8_t a8() const;
  std::string description() const;

  // Compares the doubles exactly, so colours that round to the same 8-bit values can still differ.
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::graphics
