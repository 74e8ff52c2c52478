/*
 * Records drawing steps as a list of moves, lines, cubic curves and closes, and replays that list
 * into cairo when it has to be drawn or measured. Rectangles, arcs, ellipses and quadratic curves
 * are reduced to these four kinds as they are added. The current point, the start of the sub-path
 * and a flag for whether a current point exists decide where the next element begins. Bounds,
 * length and hit tests share one scratch cairo context per thread, emptied before each query.
 */
#include "platform/graphics/Path.h"

#include <cmath>
#include <numbers>

#include "platform/graphics/DrawingLibrary.h"

namespace platform::graphics {

using detail::drawing;

Path Path::rect(const Rect& r) {
  Path p;
  p.addRect(r);
  return p;
}

Path Path::roundedRect(const Rect& r, double radius) {
  Path p;
  p.addRoundedRect(r, radius);
  return p;
}

Path Path::ellipse(const Rect& r) {
  Path p;
  p.addEllipse(r);
  return p;
}

void Path::moveTo(Point p) {
  elements_.push_back({Kind::Move, {p, {}, {}}});
  current_ = subpathStart_ = p;
  hasCurrent_ = true;
}

void Path::lineTo(Point p) {
  // With no current point there is nothing to draw from, so the line only sets the start.
  if (!hasCurrent_) return moveTo(p);
  elements_.push_back({Kind::Line, {p, {}, {}}});
  current_ = p;
}

void Path::curveTo(Point end, Point c1, Point c2) {
  if (!hasCurrent_) moveTo(c1);
  elements_.push_back({Kind::Curve, {c1, c2, end}});
  current_ = end;
}

void Path::quadCurveTo(Point end, Point control) {
  if (!hasCurrent_) moveTo(control);
  // Two thirds of the way from each end to the control gives the cubic with the same shape: (0,0)
  // to (6,0) with control (3,3) yields (2,2) and (4,2).
  Point s = current_;
  Point c1{s.x + 2.0 / 3.0 * (control.x - s.x), s.y + 2.0 / 3.0 * (control.y - s.y)};
  Point c2{end.x + 2.0 / 3.0 * (control.x - end.x), end.y + 2.0 / 3.0 * (control.y - end.y)};
  curveTo(end, c1, c2);
}

void Path::addArc(Point center, double radius, double start, double end, bool clockwise) {
  constexpr double kTwoPi = 2 * std::numbers::pi;
  double sweep = end - start;
  if (clockwise) {
    // A sweep against the asked direction goes the other way round instead: clockwise from 0 to
    // -pi/2 becomes 3pi/2.
    if (sweep < 0) sweep = std::fmod(sweep, kTwoPi) + kTwoPi;
  } else if (sweep > 0) {
    sweep = std::fmod(sweep, kTwoPi) - kTwoPi;
  }
  // Beyond a full turn the arc stops where it started, not at the end angle.
  if (std::fabs(sweep) > kTwoPi) sweep = std::copysign(kTwoPi, sweep);
  auto at = [&](double a) {
    return Point{center.x + radius * std::cos(a), center.y + radius * std::sin(a)};
  };
  if (hasCurrent_) {
    lineTo(at(start));
  } else {
    moveTo(at(start));
  }
  // Each curve spans at most a quarter turn. The small subtraction keeps rounding from splitting
  // an exact quarter in two, and the minimum of 1 avoids dividing a zero sweep by zero.
  int segments =
      std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  double step = sweep / segments;
  // Control point distance per unit of radius, about 0.552 for a quarter turn. It takes the sign
  // of step, which turns the tangents round for counter-clockwise arcs.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  double a = start;
  for (int i = 0; i < segments; ++i) {
    double b = a + step;
    Point p0 = at(a), p3 = at(b);
    Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
    Point c2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
    curveTo(p3, c1, c2);
    a = b;
  }
}

void Path::addRect(const Rect& r) {
  moveTo({r.minX(), r.minY()});
  lineTo({r.maxX(), r.minY()});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.minX(), r.maxY()});
  close();
}

void Path::addRoundedRect(const Rect& rect, double radius) {
  Rect r = rect.standardized();
  // At most half the shorter side, so corners cannot overlap: a 40 by 10 box limits a radius of 8
  // to 5.
  radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  if (radius <= 0) return addRect(r);
  constexpr double pi = std::numbers::pi;
  // Makes the first arc start a new sub-path instead of drawing a line from earlier content. The
  // later arcs do join by lines, which form the sides; close() adds the top one.
  hasCurrent_ = false;
  addArc({r.maxX() - radius, r.minY() + radius}, radius, -pi / 2, 0, true);
  addArc({r.maxX() - radius, r.maxY() - radius}, radius, 0, pi / 2, true);
  addArc({r.minX() + radius, r.maxY() - radius}, radius, pi / 2, pi, true);
  addArc({r.minX() + radius, r.minY() + radius}, radius, pi, 1.5 * pi, true);
  close();
}

void Path::addEllipse(const Rect& rect) {
  Rect r = rect.standardized();
  if (r.isEmpty()) return;
  // Built as a separate path so that the transform leaves the elements already in this one alone.
  Path circle;
  circle.addArc({0, 0}, 1, 0, 2 * std::numbers::pi, true);
  circle.close();
  circle.apply(AffineTransform::scale(r.width() / 2, r.height() / 2)
                   .concat(AffineTransform::translation(r.midX(), r.midY())));
  addPath(circle);
}

void Path::addPath(const Path& other) {
  for (auto& e : other.elements_) elements_.push_back(e);
  if (other.hasCurrent_) {
    current_ = other.current_;
    subpathStart_ = other.subpathStart_;
    hasCurrent_ = true;
  }
}

void Path::close() {
  if (!hasCurrent_) return;
  elements_.push_back({Kind::Close, {}});
  // The current point stays valid, so a following lineTo() continues from the start of the closed
  // sub-path, as in cairo.
  current_ = subpathStart_;
}

std::optional<Point> Path::currentPoint() const {
  if (!hasCurrent_) return std::nullopt;
  return current_;
}

void Path::apply(const AffineTransform& t) {
  for (auto& e : elements_) {
    for (auto& p : e.p) p = t.apply(p);
  }
  // These move along with the elements so that later segments join the transformed path.
  current_ = t.apply(current_);
  subpathStart_ = t.apply(subpathStart_);
}

void Path::appendTo(_cairo* cr) const {
  for (auto& e : elements_) {
    switch (e.kind) {
      case Kind::Move:
        drawing().cairo_move_to(cr, e.p[0].x, e.p[0].y);
        break;
      case Kind::Line:
        drawing().cairo_line_to(cr, e.p[0].x, e.p[0].y);
        break;
      case Kind::Curve:
        drawing().cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        break;
      case Kind::Close:
        drawing().cairo_close_path(cr);
        break;
    }
  }
}

namespace {

// A scratch cairo context for geometric queries.
struct Scratch {
  cairo_surface_t* surface = drawing().cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = drawing().cairo_create(surface);
  ~Scratch() {
    drawing().cairo_destroy(cr);
    drawing().cairo_surface_destroy(surface);
  }
};

cairo_t* scratch() {
  // Reused by later queries on the thread, so settings such as the fill rule persist; only the
  // path is reset.
  thread_local Scratch s;
  drawing().cairo_new_path(s.cr);
  return s.cr;
}

}  // namespace

Rect Path::bounds() const {
  if (elements_.empty()) return {};
  cairo_t* cr = scratch();
  appendTo(cr);
  double x0, y0, x1, y1;
  drawing().cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  drawing().cairo_new_path(cr);
  return {x0, y0, x1 - x0, y1 - y0};
}

double Path::length() const {
  if (elements_.empty()) return 0;
  cairo_t* cr = scratch();
  appendTo(cr);
  cairo_path_t* flat = drawing().cairo_copy_path_flat(cr);
  double total = 0, x = 0, y = 0, sx = 0, sy = 0;
  // header.length counts the header and its points, so it leads to the next element.
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    const cairo_path_data_t* d = &flat->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        x = sx = d[1].point.x, y = sy = d[1].point.y;
        break;
      case CAIRO_PATH_LINE_TO:
        total += std::hypot(d[1].point.x - x, d[1].point.y - y);
        x = d[1].point.x, y = d[1].point.y;
        break;
      case CAIRO_PATH_CLOSE_PATH:
        // The closing edge counts too: a 3 by 4 rectangle has lines of 3 + 4 + 3 and a close of 4,
        // in total 14.
        total += std::hypot(sx - x, sy - y);
        x = sx, y = sy;
        break;
      default:
        break;
    }
  }
  drawing().cairo_path_destroy(flat);
  drawing().cairo_new_path(cr);
  return total;
}

bool Path::contains(Point p, bool evenOdd) const {
  if (elements_.empty()) return false;
  cairo_t* cr = scratch();
  // Set on each call because the context is shared. Inside two nested rectangles drawn the same
  // way, winding says inside and even-odd says outside.
  drawing().cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  appendTo(cr);
  bool inside = drawing().cairo_in_fill(cr, p.x, p.y);
  drawing().cairo_new_path(cr);
  return inside;
}

}  // namespace platform::graphics
