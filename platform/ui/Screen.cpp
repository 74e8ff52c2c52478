/*
 * Derives screen geometry from the shared device facts and keeps no size of its own. The portrait
 * size feeds the bounds, which turn it for landscape, and the application frame trims those bounds
 * for the status bar.
 */
#include "platform/ui/Screen.h"

#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/ui/Window.h"

namespace platform::ui {

Screen& Screen::main() {
  static Screen* screen = new Screen();  // lives for the whole process
  return *screen;
}

Size Screen::size() const {
  auto s = DeviceFacts::shared().screen();
  return {s.width, s.height};
}

Rect Screen::bounds() const {
  Size portrait = size();
  // From system version 8 on the bounds follow the interface orientation.
  auto orientation = Application::sharedApplication()->statusBarOrientation();
  bool landscape = orientation == InterfaceOrientation::LandscapeLeft ||
                   orientation == InterfaceOrientation::LandscapeRight;
  // In landscape 320 x 568 becomes 568 x 320 from 8.0 on, and stays 320 x 568 before that.
  if (landscape && DeviceFacts::shared().systemVersionAtLeast("8.0")) {
    return Rect(Point{}, Size{portrait.height, portrait.width});
  }
  return Rect(Point{}, portrait);
}

Rect Screen::applicationFrame() const {
  Rect frame = bounds();
  if (!Application::sharedApplication()->isStatusBarHidden()) {
    // Origin and height change by the same amount, so the bottom edge stays put.
    frame.origin.y += Window::kStatusBarHeight;
    frame.size.height -= Window::kStatusBarHeight;
  }
  return frame;
}

double Screen::scale() const { return DeviceFacts::shared().screen().scale; }

void Screen::setSize(Size size) {
  auto s = DeviceFacts::shared().screen();
  s.width = size.width;
  s.height = size.height;
  DeviceFacts::shared().setScreen(s);
}

void Screen::setScale(double scale) {
  auto s = DeviceFacts::shared().screen();
  // Zero, negative and NaN scales all become 1.
  s.scale = scale > 0 ? scale : 1;
  DeviceFacts::shared().setScreen(s);
}

}  // namespace platform::ui
