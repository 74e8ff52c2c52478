#pragma once

#include <string>

namespace platform::graphics {

// A font by name and size in points. Names follow the "Family-Style" form ("HelveticaNeue-Medium");
// the style word picks the weight and slant, and a family that is not installed falls back to the
// system's sans-serif face.
struct Font {
  std::string name = "Helvetica";
  double size = 17;

  static Font named(std::string name, double size) { return {std::move(name), size}; }
  static Font systemFont(double size) { return {"Helvetica", size}; }
  static Font boldSystemFont(double size) { return {"Helvetica-Bold", size}; }

  // Line height as the layout engine measures it.
  double lineHeight() const;

  friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace platform::graphics
