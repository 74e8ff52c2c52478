#pragma once

#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// Control states (bits, as the platform numbers them); Normal is 0.
enum ControlState : unsigned {
  kControlStateNormal = 0,
  kControlStateHighlighted = 1 << 0,
  kControlStateDisabled = 1 << 1,
  kControlStateSelected = 1 << 2,
};

enum ControlEvents : unsigned {
  kControlEventTouchDown = 1 << 0,
  kControlEventTouchDownRepeat = 1 << 1,
  kControlEventTouchDragInside = 1 << 2,
  kControlEventTouchDragOutside = 1 << 3,
  kControlEventTouchUpInside = 1 << 6,
  kControlEventTouchUpOutside = 1 << 7,
  kControlEventTouchCancel = 1 << 8,
  kControlEventValueChanged = 1 << 12,
  kControlEventPrimaryActionTriggered = 1 << 13,
  kControlEventEditingDidBegin = 1 << 16,
  kControlEventEditingChanged = 1 << 17,
  kControlEventEditingDidEnd = 1 << 18,
  kControlEventEditingDidEndOnExit = 1 << 19,
  kControlEventAllEvents = 0xFFFFFFFF,
};

// A view that sends actions for events: target-action with a target key (any pointer, used only
// to remove the action later) and a callback. Touches track highlight and send the touch events;
// a touch that begins as a repeated tap (tap count above 1) also sends TouchDownRepeat.
class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  using View::View;

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  unsigned state() const;
  bool isTracking() const { return tracking_; }

  void addTarget(const void* target, Action action, unsigned events);
  // Removes the target's actions for the events (a null target: everyone's).
  void removeTarget(const void* target, unsigned events);
  std::size_t actionCount(unsigned events) const;
  void sendActionsForControlEvents(unsigned events);
  // The touches of the event whose actions are being sent (the last touch event afterwards).
  const std::vector<Touch>& currentTouches() const { return currentTouches_; }

  void touchesBegan(const std::vector<Touch>& touches) override;
  void touchesMoved(const std::vector<Touch>& touches) override;
  void touchesEnded(const std::vector<Touch>& touches) override;
  void touchesCancelled(const std::vector<Touch>& touches) override;

 protected:
  virtual void stateDidChange() { setNeedsDisplay(); }
  // Hooks for controls that track a value along the touch (slider, switch).
  virtual void trackingBegan(Point local) {}
  virtual void trackingMoved(Point local) {}
  virtual void trackingEnded(Point local, bool inside) {}
  // The touch is treated as inside within this margin around the bounds.
  bool isInside(Point local) const;

 private:
  struct Entry {
    const void* target;
    Action action;
    unsigned events;
  };
  std::vector<Entry> actions_;
  std::vector<Touch> currentTouches_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
};

}  // namespace platform::ui
