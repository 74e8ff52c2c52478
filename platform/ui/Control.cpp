/*
 * Turns touches on a view into highlight changes and control events, and delivers those events to
 * registered callbacks. A touch is followed only if it began while the control was enabled; the
 * later handlers check the tracking flag that touchesBegan sets. Each handler stores the touches
 * first, so callbacks can read them, and the subclass hooks run before the matching actions, which
 * then see the updated value.
 */
#include "platform/ui/Control.h"

#include <algorithm>

namespace platform::ui {

namespace {
constexpr double kTouchMargin = 70;  // how far a finger may stray and still count as inside
}

void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  stateDidChange();
}

void Control::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  stateDidChange();
}

unsigned Control::state() const {
  unsigned s = kControlStateNormal;
  if (highlighted_) s |= kControlStateHighlighted;
  if (!enabled_) s |= kControlStateDisabled;
  if (selected_) s |= kControlStateSelected;
  return s;
}

// An empty callback would throw when called, and one without events could not fire. Repeated
// registrations are not merged: added twice, an action runs twice.
void Control::addTarget(const void* target, Action action, unsigned events) {
  if (!action || events == 0) return;
  actions_.push_back({target, std::move(action), events});
}

// Clears just the given bits. An entry for TouchDown and TouchUpInside that loses TouchUpInside
// stays for TouchDown, and it is erased once no bits remain.
void Control::removeTarget(const void* target, unsigned events) {
  for (auto& e : actions_) {
    if (!target || e.target == target) e.events &= ~events;
  }
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [](const Entry& e) { return e.events == 0; }),
                 actions_.end());
}

std::size_t Control::actionCount(unsigned events) const {
  return static_cast<std::size_t>(std::count_if(
      actions_.begin(), actions_.end(), [&](const Entry& e) { return (e.events & events) != 0; }));
}

void Control::sendActionsForControlEvents(unsigned events) {
  // A callback may drop the last outside reference to the control or change its targets. The extra
  // reference and the copied list keep this loop valid, so an action removed midway still runs
  // this time. The control must be owned by a shared_ptr.
  auto keep = shared_from_this();
  auto copy = actions_;
  for (auto& e : copy) {
    if (e.events & events) e.action(*this);
  }
}

bool Control::isInside(Point p) const {
  return bounds().insetBy(-kTouchMargin, -kTouchMargin).contains(p);
}

void Control::touchesBegan(const std::vector<Touch>& touches) {
  if (!enabled_) return;
  currentTouches_ = touches;
  Point p = convertPointFrom(touches.front().location, nullptr);
  tracking_ = true;
  setHighlighted(true);
  trackingBegan(p);
  sendActionsForControlEvents(kControlEventTouchDown);
  if (touches.front().tapCount > 1) sendActionsForControlEvents(kControlEventTouchDownRepeat);
}

void Control::touchesMoved(const std::vector<Touch>& touches) {
  if (!tracking_) return;
  currentTouches_ = touches;
  Point p = convertPointFrom(touches.front().location, nullptr);
  bool inside = isInside(p);
  setHighlighted(inside);
  trackingMoved(p);
  sendActionsForControlEvents(inside ? kControlEventTouchDragInside
                                     : kControlEventTouchDragOutside);
}

void Control::touchesEnded(const std::vector<Touch>& touches) {
  if (!tracking_) return;
  currentTouches_ = touches;
  Point p = convertPointFrom(touches.front().location, nullptr);
  bool inside = isInside(p);
  // Cleared before the hook and the actions, so isTracking() is already false inside them.
  tracking_ = false;
  setHighlighted(false);
  trackingEnded(p, inside);
  sendActionsForControlEvents(inside ? kControlEventTouchUpInside : kControlEventTouchUpOutside);
  if (inside) sendActionsForControlEvents(kControlEventPrimaryActionTriggered);
}

void Control::touchesCancelled(const std::vector<Touch>& touches) {
  if (!tracking_) return;
  currentTouches_ = touches;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(kControlEventTouchCancel);
}

}  // namespace platform::ui
