/*
 * Draws a play or pause icon from grid points, chosen by the highlighted flag alone.
 * setHighlighted asks for a redraw, and drawRect then gets the shapes from iconPaths and fills
 * each in white over a black shadow. The constructor also registers the type with VVAdUtility.
 */
#include "ads/views/adapters/views/VVAdVideoPlayButton.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <typeindex>

#include "ads/core/util/VVAdUtility.h"

using platform::ui::Point;

namespace {

// A closed path through the points of the 100 x 100 grid, each scaled by the unit.
platform::graphics::Path gridPath(std::initializer_list<Point> points, Point origin,
                                  double unit) {
  platform::graphics::Path path;
  bool first = true;
  for (Point p : points) {
    Point scaled{origin.x + p.x * unit, origin.y + p.y * unit};
    if (first) {
      path.moveTo(scaled);
    } else {
      path.lineTo(scaled);
    }
    first = false;
  }
  path.close();
  return path;
}

}  // namespace

VVAdVideoPlayButton::VVAdVideoPlayButton() : Button(Type::Custom) {
  static std::once_flag registered;
  // Runs once for the whole process, even if buttons are made on several threads.
  std::call_once(registered,
                 [] { VVAdUtility::addUntouchableViewType(typeid(VVAdVideoPlayButton)); });
}

std::shared_ptr<VVAdVideoPlayButton> VVAdVideoPlayButton::videoPlayButton() {
  return std::make_shared<VVAdVideoPlayButton>();
}

void VVAdVideoPlayButton::setHighlighted(bool highlighted) {
  Button::setHighlighted(highlighted);
  setNeedsDisplay();
}

std::vector<platform::graphics::Path> VVAdVideoPlayButton::iconPaths(
    const platform::ui::Rect& b, bool highlighted) {
  // On 48 x 24 a unit is 0.48, so the bars' lower edge at 79 lands at 37.92, below the bounds.
  const double unit = std::max(b.width(), b.height()) / 100;
  if (highlighted) {
    return {gridPath({{26.5, 15.5}, {26.5, 84.5}, {82.5, 50.5}, {26.5, 15.5}}, b.origin, unit)};
  }
  return {gridPath({{29, 21}, {29, 79}, {45, 79}, {45, 21}, {29, 21}}, b.origin, unit),
          gridPath({{55, 21}, {55, 79}, {71, 79}, {71, 21}, {55, 21}}, b.origin, unit)};
}

void VVAdVideoPlayButton::drawRect(platform::graphics::Context& ctx, const platform::ui::Rect&) {
  for (const auto& path : iconPaths(bounds(), isHighlighted())) {
    ctx.setLineCap(platform::graphics::LineCap::Round);
    ctx.setLineJoin(platform::graphics::LineJoin::Round);
    // Saved and restored around each shape so that the shadow and fill color don't carry over to
    // later drawing.
    ctx.saveState();
    ctx.setShadow({0.1, 0.1}, 5.0, platform::ui::Color::blackColor());
    ctx.setFillColor(platform::ui::Color::whiteColor());
    ctx.fillPath(path);
    ctx.restoreState();
  }
}
