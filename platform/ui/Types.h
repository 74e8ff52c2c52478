#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/TextLayout.h"

namespace platform::ui {

using graphics::AffineTransform;
using graphics::Color;
using graphics::EdgeInsets;
using graphics::Font;
using graphics::LineBreakMode;
using graphics::Point;
using graphics::Rect;
using graphics::Size;
using graphics::TextAlignment;

class View;
class ViewController;
class Window;
using ViewPtr = std::shared_ptr<View>;

// One link of the responder chain: a view, a view controller, or the end of the chain (neither).
// A view's next responder is the controller whose root view it is, else its superview; a
// controller's is its view's superview. Main thread only; the links are valid while the tree stands.
struct Responder {
  View* view = nullptr;
  ViewController* controller = nullptr;

  explicit operator bool() const { return view || controller; }
  Responder nextResponder() const;
};

// How a view's content fits its bounds (numbered as the platform numbers them).
enum class ContentMode {
  ScaleToFill = 0,
  ScaleAspectFit,
  ScaleAspectFill,
  Redraw,
  Center,
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight
};

// Which margins and sizes follow the superview when its size changes.
enum AutoresizingMask : unsigned {
  kAutoresizingNone = 0,
  kAutoresizingFlexibleLeftMargin = 1 << 0,
  kAutoresizingFlexibleWidth = 1 << 1,
  kAutoresizingFlexibleRightMargin = 1 << 2,
  kAutoresizingFlexibleTopMargin = 1 << 3,
  kAutoresizingFlexibleHeight = 1 << 4,
  kAutoresizingFlexibleBottomMargin = 1 << 5,
};

// A row (or item) in a section of a table or collection.
struct IndexPath {
  int section = 0;
  int row = 0;
  int item() const { return row; }
  static IndexPath forRow(int row, int section) { return {section, row}; }
  static IndexPath forItem(int item, int section) { return {section, item}; }
  friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger on the screen. The location is in window coordinates; the timestamp is
// Clock::current()->uptime() seconds.
struct Touch {
  int identifier = 0;
  Point location;
  double timestamp = 0;
  TouchPhase phase = TouchPhase::Began;
  int tapCount = 1;
};

// The rectangle an item of the given content size takes in `bounds` under a content mode.
Rect contentRect(ContentMode mode, Size content, const Rect& bounds);

}  // namespace platform::ui
