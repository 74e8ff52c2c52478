#pragma once

#include <optional>
#include <vector>

#include "platform/graphics/Geometry.h"

struct _cairo;

namespace platform::graphics {

// A vector path: sub-paths of lines and cubic curves (arcs and ellipses become curves). A value
// type; drawing happens through Context, which replays the path into cairo.
class Path {
 public:
  static Path rect(const Rect& r);
  static Path roundedRect(const Rect& r, double radius);
  static Path ellipse(const Rect& r);

  void moveTo(Point p);
  void lineTo(Point p);
  void curveTo(Point end, Point control1, Point control2);
  void quadCurveTo(Point end, Point control);
  // An arc around `center`; angles in radians from the positive x axis. `clockwise` as seen on
  // screen (increasing angles, y downwards). Joins the current point with a line when there is one.
  void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  void addRect(const Rect& r);
  void addRoundedRect(const Rect& r, double radius);
  void addEllipse(const Rect& r);
  void addPath(const Path& other);
  void close();

  bool isEmpty() const { return elements_.empty(); }
  std::optional<Point> currentPoint() const;
  // Every point of the path is transformed.
  void apply(const AffineTransform& t);
  // The box around all points the path draws (curves and arcs included); zero for an empty path.
  Rect bounds() const;
  // The length of all sub-paths (curves measured flattened).
  double length() const;
  // Whether a point lies inside the filled path.
  bool contains(Point p, bool evenOdd = false) const;

  // Adds the path to a cairo context's current path.
  void appendTo(_cairo* cr) const;

  friend bool operator==(const Path&, const Path&) = default;

 private:
  enum class Kind { Move, Line, Curve, Close };
  struct Element {
    Kind kind;
    Point p[3];
    friend bool operator==(const Element&, const Element&) = default;
  };
  std::vector<Element> elements_;
  Point current_;
  Point subpathStart_;
  bool hasCurrent_ = false;
};

}  // namespace platform::graphics
