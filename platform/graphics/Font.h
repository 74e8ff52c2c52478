#pragma once

#include <string>

namespace platform::graphics {

// A font by name and size in points. Names follow the "Family-Style" form ("HelveticaNeue-Medium");
// the style word picks the weight and slant, and a family that is not installed falls back to the
// system's sans-serif face.
struct Font {
  std::string name = "Helvetica";
  double size = 17;

  // The platform's standard and small text sizes in points.
  static double systemFontSize() { return 14; }
  static double smallSystemFontSize() { return 12; }

  static Font named(std::string name, double size) { return {std::move(name), size}; }
  static Font systemFont(double size) { return {"Helvetica", size}; }
  static Font boldSystemFont(double size) { return {"Helvetica-Bold", size}; }

  // Line height as the layout engine measures it.
  double lineHeight() const;

  friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace platform::graphics
