/*
 * Small helpers for the list screens: a walk up the view tree to the enclosing cell, a check that
 * a controller is on show, and alerts, where the error form builds its text and hands it to the
 * plain one.
 */
#include "app/screens/ringtones/ZVViewAdditions.h"

#include "app/screens/ringtones/RingtoneStyle.h"
#include "platform/ui/AlertView.h"

using platform::ui::TableViewCell;

std::shared_ptr<TableViewCell> parentCell(const platform::ui::View& view) {
  // The walk begins at the superview, so a cell passed in is not its own answer.
  for (auto up = view.superview(); up; up = up->superview())
    if (auto cell = std::dynamic_pointer_cast<TableViewCell>(up)) return cell;
  return nullptr;
}

bool isVisible(const platform::ui::ViewController& controller) {
  auto view = controller.viewIfLoaded();
  return view && view->rootWindow() != nullptr;
}

void showAlertWithTitle(const std::string& title, const std::string& message) {
  platform::ui::AlertView::make(title, message,
                                platform::ui::AlertButtonItem{ringtone_style::localized("Ok"), {}})
      ->show();
}

void showAlertForError(const platform::Error& error) {
  std::string message = error.localizedDescription();
  if (auto reason = error.localizedFailureReason()) message += " " + *reason;
  showAlertWithTitle(ringtone_style::localized("Opps"), message);
}
