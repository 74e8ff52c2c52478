#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

// The root of a view tree. It shows the root controller's view, routes touches (to gesture
// recognizers first, then to the hit view) and can be made the screen's key window.
class Window : public View {
 public:
  // A window the size of the main screen.
  Window();
  explicit Window(const Rect& frame);

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // Installs the controller's view filling the window; the old root disappears and the new one
  // appears when the window is visible. A window that loads its root's view only when shown
  // installs it at makeKeyAndVisible.
  void setRootViewController(std::shared_ptr<ViewController> controller);
  // Whether the root controller's view waits until the window is shown (false: it loads as the
  // controller becomes the root). A host with nothing to display sets it, so no view loads.
  void setLoadsRootViewWhenShown(bool wait) { loadsRootViewWhenShown_ = wait; }
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  // Whether the window is on screen (after makeKeyAndVisible).
  bool isVisible() const { return visible_; }

  // Touch delivery. Touch locations are in window coordinates.
  void sendTouches(TouchPhase phase, const std::vector<Touch>& touches);
  // A one-finger tap (begin and end at the same point, now on the clock). A tap within
  // kMultiTapInterval seconds and kMultiTapDistance points of the previous one continues its
  // series: its touch carries a tap count one higher.
  void tap(Point point);
  static constexpr double kMultiTapInterval = 0.35;
  static constexpr double kMultiTapDistance = 10;
  // A one-finger drag through the points, one move per point.
  void drag(const std::vector<Point>& points, double secondsPerStep = 1.0 / 60);

  void layoutSubviews() override;

  // The status bar along the top edge, drawn over everything unless the application hides it or
  // the screen on show prefers it hidden, in the style that screen asks for.
  static constexpr double kStatusBarHeight = 20;
  bool isStatusBarShown() const;
  void drawOverSubviews(graphics::Context& ctx, const Rect& rect) override;

 private:
  // Puts the root controller's view into the window, filling it.
  void installRootView();

  std::shared_ptr<ViewController> root_;
  ViewPtr touchedView_;
  std::vector<GestureRecognizerPtr> touchedRecognizers_;
  bool touchesCancelledForView_ = false;
  bool visible_ = false;
  bool loadsRootViewWhenShown_ = false;
  int tapCount_ = 0;
  Point lastTap_;
  double lastTapTime_ = 0;
};

}  // namespace platform::ui
