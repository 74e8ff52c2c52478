/*
 * Hosts a root controller's view, draws a status bar over the content and delivers touches. The
 * root's view enters the tree through installRootView, either as the controller is set or when the
 * window first shows, with beginTree and endTree called around the change on a visible window. tap
 * and drag build touch sequences and feed them to sendTouches, which keeps the hit view and its
 * recognizers from Began until Ended or Cancelled, so a sequence must finish before another view
 * can be hit.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "platform/app/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {

bool isRecognized(const GestureRecognizer& r) {
  auto s = r.state();
  return s == GestureState::Began || s == GestureState::Changed || s == GestureState::Ended;
}

}  // namespace

Window::Window() : Window(Screen::main().bounds()) {}

Window::Window(const Rect& frame) : View(frame) {}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (controller == root_) return;
  auto old = root_;
  root_ = controller;
  // Stays in scope to the end of the method, so it covers both the removal of the old view and the
  // insertion of the new one.
  ViewController::ManualAppearance manual;
  bool onScreen = visible_;
  if (onScreen && old) old->beginTree(false, false);
  if (onScreen && controller) controller->beginTree(true, false);
  if (old && old->isViewLoaded()) old->viewIfLoaded()->removeFromSuperview();
  // Only a hidden window set to load late skips this; makeKeyAndVisible then installs the view.
  if (onScreen || !loadsRootViewWhenShown_) installRootView();
  if (onScreen && old) old->endTree();
  if (onScreen && controller) controller->endTree();
}

void Window::makeKeyAndVisible() {
  // Runs even for a window already visible, so a repeated call still makes it key.
  // shared_from_this needs the window to be owned by a shared_ptr.
  Screen::main().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
  if (visible_) return;
  visible_ = true;
  setHidden(false);
  // A root whose view waited for the window to show (or was loaded elsewhere meanwhile).
  if (root_ && (!root_->isViewLoaded() || root_->viewIfLoaded()->superview().get() != this))
    installRootView();
  if (root_) {
    ViewController::ManualAppearance manual;
    root_->beginTree(true, false);
    root_->endTree();
  }
  layoutIfNeeded();
}

void Window::installRootView() {
  if (!root_) return;
  root_->view()->setFrame(bounds());
  // Index 0 puts the root's view behind any other subviews of the window.
  insertSubview(root_->view(), 0);
}

bool Window::isKeyWindow() const { return Screen::main().keyWindow().get() == this; }

void Window::layoutSubviews() {
  // Checks for a loaded view first, so that a layout pass does not defeat late loading.
  if (root_ && root_->isViewLoaded()) root_->viewIfLoaded()->setFrame(bounds());
}

bool Window::isStatusBarShown() const {
  auto application = Application::sharedApplication();
  if (application && application->isStatusBarHidden()) return false;
  // Without an application object the root decides alone; without a root the bar is shown.
  return !(root_ && root_->shownViewController().prefersStatusBarHidden());
}

void Window::drawOverSubviews(graphics::Context& ctx, const Rect&) {
  if (!isStatusBarShown()) return;
  const auto style =
      root_ ? root_->shownViewController().preferredStatusBarStyle() : StatusBarStyle::Default;
  const Color ink =
      style == StatusBarStyle::LightContent ? Color::whiteColor() : Color::blackColor();
  const double width = bounds().width();
  const graphics::TextStyle text{.font = Font::systemFont(12), .color = ink};
  ctx.saveState();
  ctx.setFillColor(ink);
  // Signal strength: five dots, all full.
  for (int i = 0; i < 5; ++i) ctx.fillPath(graphics::Path::ellipse(Rect(6 + i * 6.5, 7, 5.5, 5.5)));
  ctx.drawText("Zorvik", Rect(41, 3, 60, 15), text);
  // A fixed time keeps drawn screens the same from run to run.
  ctx.drawText(
      "9:41 AM", Rect(0, 3, width, 15),
      {.font = Font::boldSystemFont(12), .color = ink, .alignment = TextAlignment::Center});
  ctx.drawText("100%", Rect(width - 80, 3, 44, 15),
               {.font = text.font, .color = ink, .alignment = TextAlignment::Right});
  ctx.setStrokeColor(ink);
  ctx.setLineWidth(1);
  // The half-point origin lets the 1-point stroke, centred on the path, cover whole points: at
  // width 320 the left edge is at 288.5 and inks 288 to 289.
  ctx.strokePath(graphics::Path::roundedRect(Rect(width - 31.5, 5.5, 22, 10), 2));
  ctx.fillRect(Rect(width - 29, 8, 17, 5));
  ctx.fillRect(Rect(width - 9, 8.5, 1.5, 4));
  ctx.restoreState();
}

void Window::sendTouches(TouchPhase phase, const std::vector<Touch>& touches) {
  if (touches.empty()) return;
  // A further Began during a sequence keeps the view and recognizers already chosen.
  if (phase == TouchPhase::Began && !touchedView_) {
    touchedView_ = hitTest(touches.front().location);
    touchedRecognizers_.clear();
    touchesCancelledForView_ = false;
    for (View* v = touchedView_.get(); v; v = v->superview().get()) {
      for (auto& r : v->gestureRecognizers()) {
        if (r->isEnabled()) touchedRecognizers_.push_back(r);
      }
    }
  }
  if (!touchedView_) return;
  // Nearest view first: once a recognizer takes the touches, the ones of the same kind on the
  // views around it fail, unless either side lets them recognize together.
  for (std::size_t i = 0; i < touchedRecognizers_.size(); ++i) {
    auto r = touchedRecognizers_[i];
    r->handleTouches(phase, touches);
    if (!isRecognized(*r)) continue;
    GestureRecognizer& winner = *r;
    // Walks backwards so that an erase shifts only entries already checked: with four recognizers
    // and i = 1, j takes 3, then 2.
    for (std::size_t j = touchedRecognizers_.size(); j-- > i + 1;) {
      auto rival = touchedRecognizers_[j];
      GestureRecognizer& other = *rival;
      if (other.view() == winner.view() || typeid(other) != typeid(winner) ||
          other.state() != GestureState::Possible || winner.recognizesSimultaneouslyWith(other) ||
          other.recognizesSimultaneouslyWith(winner))
        continue;
      // Erased before it is cancelled, so it gets nothing more in this sequence; the copy in rival
      // keeps it alive for the call below.
      touchedRecognizers_.erase(touchedRecognizers_.begin() + static_cast<std::ptrdiff_t>(j));
      other.handleTouches(TouchPhase::Cancelled, touches);
    }
  }
  bool recognized = std::any_of(touchedRecognizers_.begin(), touchedRecognizers_.end(),
                                [](auto& r) { return r->cancelsTouchesInView() && isRecognized(*r); });
  auto view = touchedView_;
  // The view hears of the cancellation once and then nothing until the next sequence. When a
  // cancelling recognizer succeeds on Ended, the view gets touchesCancelled in place of
  // touchesEnded.
  if (recognized && !touchesCancelledForView_) {
    touchesCancelledForView_ = true;
    view->touchesCancelled(touches);
  } else if (!touchesCancelledForView_) {
    switch (phase) {
      case TouchPhase::Began:
        view->touchesBegan(touches);
        break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary:
        view->touchesMoved(touches);
        break;
      case TouchPhase::Ended:
        view->touchesEnded(touches);
        break;
      case TouchPhase::Cancelled:
        view->touchesCancelled(touches);
        break;
    }
  }
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
    touchedView_.reset();
    touchedRecognizers_.clear();
  }
}

void Window::tap(Point point) {
  double t = Clock::current()->uptime();
  // Each tap is compared with the one before it, not with the first of the series: taps on one
  // spot at 1.0, 1.2 and 1.5 s count 1, 2, 3, and one at 2.0 s starts again at 1.
  const bool continues =
      tapCount_ > 0 && t - lastTapTime_ <= kMultiTapInterval &&
      std::hypot(point.x - lastTap_.x, point.y - lastTap_.y) <= kMultiTapDistance;
  tapCount_ = continues ? tapCount_ + 1 : 1;
  lastTap_ = point;
  lastTapTime_ = t;
  sendTouches(TouchPhase::Began, {{1, point, t, TouchPhase::Began, tapCount_}});
  sendTouches(TouchPhase::Ended, {{1, point, t, TouchPhase::Ended, tapCount_}});
}

void Window::drag(const std::vector<Point>& points, double secondsPerStep) {
  if (points.empty()) return;
  double t = Clock::current()->uptime();
  sendTouches(TouchPhase::Began, {{1, points.front(), t, TouchPhase::Began, 1}});
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Time is only written into the touches, never waited for: three points from t = 10 with a
    // step of 0.5 are stamped 10, 10.5 and 11, and the end is also at 11. A single point gives a
    // begin and an end with no move.
    t += secondsPerStep;
    sendTouches(TouchPhase::Moved, {{1, points[i], t, TouchPhase::Moved, 1}});
  }
  sendTouches(TouchPhase::Ended, {{1, points.back(), t, TouchPhase::Ended, 1}});
}

}  // namespace platform::ui
