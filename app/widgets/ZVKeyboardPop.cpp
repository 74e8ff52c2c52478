/*
 * Hooks into controller appearance events to track the last edited field and to slide its keyboard
 * out. Observation runs from WillAppear to DidDisappear, and each begin-editing notification
 * updates a shared table keyed by controller. On an animated WillDisappear the table yields the
 * field, and the field's accessory view leads to the keyboard's container.
 */
#include "app/widgets/ZVKeyboardPop.h"

#include <map>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TextField.h"

using platform::NotificationCenter;
using platform::ui::AppearanceEvent;
using platform::ui::View;
using platform::ui::ViewController;
using platform::ui::ViewPtr;

namespace {

// The previous responder of each controller, held weakly on both sides (the platform keeps it as a
// non-retaining associated object).
using ResponderTable =
    std::map<std::weak_ptr<const ViewController>, std::weak_ptr<View>, std::owner_less<>>;
// Keys are ordered by ownership, not by the pointer they lock to, so an entry keeps its place
// after its controller dies and can still be found and erased.
ResponderTable& responders() {
  static ResponderTable table;
  return table;
}

void didBeginEditing(ViewController& controller, const platform::Notification& note) {
  auto field = note.objectAs<View>();
  if (!field) return;
  // Entries of dead controllers are dropped here, whenever a new field is recorded; disappearing
  // alone leaves an entry in place.
  std::erase_if(responders(), [](const auto& entry) { return entry.first.expired(); });
  responders()[controller.weak_from_this()] = field;
  // Text views are remembered but get no accessory view, and slideKeyboardAway passes over them as
  // well. A field that has its own accessory view keeps it, since any accessory view leads to the
  // container.
  if (auto text = std::dynamic_pointer_cast<platform::ui::TextField>(field);
      text && !text->inputAccessoryView()) {
    text->setInputAccessoryView(std::make_shared<View>());
  }
}

void startObserving(ViewController& controller) {
  std::weak_ptr<ViewController> weak = controller.weak_from_this();
  for (const char* name : {platform::ui::kTextFieldTextDidBeginEditingNotification,
                           ZVKeyboardPop::kTextViewTextDidBeginEditingNotification}) {
    // The controller's address only identifies the observer for stopObserving; the block itself
    // goes through the weak pointer, so registering does not keep the controller alive.
    NotificationCenter::defaultCenter().addObserver(&controller, name, nullptr,
                                                    [weak](const platform::Notification& note) {
                                                      if (auto c = weak.lock())
                                                        didBeginEditing(*c, note);
                                                    });
  }
}

void stopObserving(ViewController& controller) {
  for (const char* name : {platform::ui::kTextFieldTextDidBeginEditingNotification,
                           ZVKeyboardPop::kTextViewTextDidBeginEditingNotification}) {
    NotificationCenter::defaultCenter().removeObserver(&controller, name);
  }
}

void slideKeyboardAway(ViewController& controller) {
  auto field = std::dynamic_pointer_cast<platform::ui::TextField>(
      ZVKeyboardPop::previousResponder(controller));
  if (!field || !field->inputAccessoryView()) return;
  // The accessory view has a superview only while the keyboard shows it, so this both finds the
  // container and tells whether the keyboard is up.
  ViewPtr keyboard = field->inputAccessoryView()->superview();
  if (!keyboard) return;  // no keyboard up
  field->becomeFirstResponder();
  // keyboard is a local captured by reference, so this relies on animate running the block before
  // it returns.
  View::animate(ZVKeyboardPop::kSlideDuration, [&keyboard] {
    keyboard->setFrame(keyboard->frame().offsetBy(keyboard->frame().width(), 0));
  });
}

void appearanceChanged(ViewController& controller, AppearanceEvent event, bool animated) {
  switch (event) {
    case AppearanceEvent::WillAppear:
      startObserving(controller);
      break;
    // Stopping here rather than at WillDisappear keeps the field up to date throughout the
    // transition.
    case AppearanceEvent::DidDisappear:
      stopObserving(controller);
      break;
    case AppearanceEvent::WillDisappear:
      if (animated) slideKeyboardAway(controller);
      break;
    case AppearanceEvent::DidAppear:
      break;
  }
}

}  // namespace

void ZVKeyboardPop::install() {
  static std::once_flag once;
  // A second hook would run each appearance event twice, hence the once flag.
  std::call_once(once, [] { ViewController::addAppearanceHook(appearanceChanged); });
}

ViewPtr ZVKeyboardPop::previousResponder(const ViewController& controller) {
  auto it = responders().find(controller.weak_from_this());
  // Null both when the controller has no entry and when the remembered field no longer exists.
  return it == responders().end() ? nullptr : it->second.lock();
}
