#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// Lets an open keyboard slide away with a screen that is popped or dismissed with animation. Once
// installed, every controller, while on screen, remembers the text field that last began editing
// (its previous responder) and gives it an empty input accessory view, through which the keyboard's
// container view is found later. When the controller leaves with animation while that keyboard is
// up, the field takes the keyboard again and the container moves right by its own width alongside
// the transition. Works through the controllers' appearance hooks. Main thread only.
class ZVKeyboardPop {
 public:
  static constexpr const char* kTextViewTextDidBeginEditingNotification =
      "UITextViewTextDidBeginEditingNotification";
  // The length of the slide (the platform's push and pop transitions take as long).
  static constexpr double kSlideDuration = 0.35;

  // Idempotent; the app shell calls it at launch.
  static void install();
  // The text field or text view that last began editing while the controller was on screen.
  static platform::ui::ViewPtr previousResponder(const platform::ui::ViewController& controller);
};
