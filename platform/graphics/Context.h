#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextLayout.h"

struct _cairo;
struct _cairo_surface;

namespace platform::graphics {

// Blend modes, numbered as the platform's drawing API numbers them (20 is source-atop).
enum class BlendMode {
  Normal = 0,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  SoftLight,
  HardLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity,
  Clear,
  Copy,
  SourceIn,
  SourceOut,
  SourceAtop,
  DestinationOver,
  DestinationIn,
  DestinationOut,
  DestinationAtop,
  XOR,
  PlusDarker,
  PlusLighter
};
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// A drawing context over an in-memory picture, backed by cairo. Coordinates are points with the
// origin at the top left; a scale above 1 makes more pixels per point. State (colours, line,
// transform, clip, alpha, blend mode) is saved and restored as a stack. One thread at a time.
class Context {
 public:
  // A transparent canvas of ceil(size * scale) pixels (at most
  // Limits::current().pictures.canvasSide a side; nonsense sizes give an empty canvas that ignores
  // drawing).
  explicit Context(Size size, double scale = 1);
  // A canvas that starts as a copy of the bitmap (scale 1).
  explicit Context(const Bitmap& start);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Size size() const { return size_; }
  double scale() const { return scale_; }
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }
  // The picture drawn so far (straight alpha).
  Bitmap image() const;
  // Row y (0 <= y < pixelHeight()) of the picture drawn so far, as pixelWidth() * 4 bytes of
  // straight RGBA: the picture read without a copy of it.
  void readRow(int y, std::uint8_t* rgba) const;

  void saveState();
  void restoreState();

  void translate(double x, double y);
  void scaleBy(double sx, double sy);
  void rotate(double radians);
  void concat(const AffineTransform& t);
  // The user-space to device transform, without the context's own scale.
  AffineTransform transform() const;

  void setFillColor(const Color& c) { fill_ = c; }
  void setStrokeColor(const Color& c) { stroke_ = c; }
  void setLineWidth(double width);
  void setLineCap(LineCap cap);
  void setLineJoin(LineJoin join);
  void setLineDash(double phase, const std::vector<double>& lengths);
  // Multiplies every drawing's opacity.
  void setAlpha(double alpha) { alpha_ = alpha; }
  double alpha() const { return alpha_; }
  void setBlendMode(BlendMode mode);
  // Every later fill casts this shadow (see drawShadow, with the blur as the radius) until the
  // state it was set in is restored.
  void setShadow(Size offset, double blur, const Color& color);

  void fillRect(const Rect& r);
  void strokeRect(const Rect& r);
  // Makes the area transparent.
  void clearRect(const Rect& r);
  void fillPath(const Path& p, bool evenOdd = false);
  void strokePath(const Path& p);
  void strokeLine(Point from, Point to);
  // Strokes one vertical line per pixel column x in [0, extents.size()), from
  // (x, centre - extents[x]) to (x, centre + extents[x]), one point wide with butt ends, in the
  // stroke colour; a line whose extent is not positive is skipped. On a transparent canvas the
  // pixels are exactly those of the same strokeLine calls in order, but written straight into the
  // canvas, which is far cheaper for thousands of lines (over earlier drawing a blend may round
  // one step the other way). The direct path needs a plain canvas (scale 1, no transform, clip or
  // dash, normal blending, an opaque colour at alpha 1); otherwise the lines are stroked.
  void strokeColumns(std::span<const double> extents, double centre);
  void clipToRect(const Rect& r);
  void clipToPath(const Path& p, bool evenOdd = false);

  // Gradients fill the current clip. Locations run 0 to 1; when empty the colours are spread
  // evenly.
  void drawLinearGradient(const std::vector<Color>& colors, std::vector<double> locations,
                          Point start, Point end);
  void drawRadialGradient(const std::vector<Color>& colors, std::vector<double> locations,
                          Point startCenter, double startRadius, Point endCenter, double endRadius);

  // Paints the shadow of the path: the shape filled in the colour, blurred with a sigma of half
  // the radius (in points), moved by the offset.
  void drawShadow(const Path& path, const Color& color, Size offset, double radius);

  // Draws the bitmap scaled into the rectangle, filtered smoothly.
  void drawImage(const Bitmap& bitmap, const Rect& rect);
  // Draws what another canvas holds so far, scaled into the rectangle, filtered smoothly.
  void drawCanvas(const Context& canvas, const Rect& rect);
  // Draws text inside the rectangle (top aligned; the style's alignment works across the width).
  // Answers the size the text took.
  Size drawText(const std::string& text, const Rect& rect, const TextStyle& style);

  // Drawing between these two lands on a transparent layer of its own, which the end composites
  // onto the canvas at the given opacity (so overlapping parts do not show through each other).
  void beginTransparencyLayer();
  void endTransparencyLayer(double opacity);

 private:
  void setSource(const Color& c);
  bool writesPixelsDirectly() const;
  void paintCurrent(const Color& c, bool fill, bool evenOdd = false);
  // Paints a width x height pixel surface scaled into the rectangle.
  void paintSurface(_cairo_surface* source, int width, int height, const Rect& rect);

  struct Shadow {
    Size offset;
    double blur = 0;
    Color color;
  };
  struct State {
    Color fill, stroke;
    double alpha;
    std::optional<Shadow> shadow;
  };
  Size size_;
  double scale_ = 1;
  int pixelWidth_ = 0;
  int pixelHeight_ = 0;
  _cairo_surface* surface_ = nullptr;
  _cairo* cr_ = nullptr;
  Color fill_ = Color::blackColor();
  Color stroke_ = Color::blackColor();
  double alpha_ = 1;
  std::optional<Shadow> shadow_;
  std::vector<State> saved_;
};

// Pixel conversions between Bitmap (straight RGBA) and cairo's premultiplied native-endian ARGB32.
_cairo_surface* makeCairoSurface(const Bitmap& bitmap);
Bitmap bitmapFromCairoSurface(_cairo_surface* surface);

}  // namespace platform::graphics
