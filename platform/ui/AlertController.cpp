/*
 * Collects the buttons and text fields of an alert and carries out a tap on a button. What does
 * not fit is refused as it is added, so taps work on a list with at most one cancel action.
 */
#include "platform/ui/AlertController.h"

#include "platform/foundation/Log.h"

namespace platform::ui {

bool AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (!action) return false;
  if (action->style() == AlertAction::Style::Cancel) {
    for (auto& a : actions_) {
      if (a->style() == AlertAction::Style::Cancel) {
        Log::warning("An alert can have only one cancel action");
        return false;
      }
    }
  }
  actions_.push_back(std::move(action));
  return true;
}

void AlertController::addTextField(const std::function<void(TextField&)>& configure) {
  if (style_ != Style::Alert) {
    Log::warning("Text fields can only be added to an alert");
    return;
  }
  auto field = std::make_shared<TextField>(Rect(0, 0, 240, 24));
  if (configure) configure(*field);
  fields_.push_back(field);
}

bool AlertController::tapAction(std::size_t index) {
  if (index >= actions_.size() || !actions_[index]->isEnabled()) return false;
  // The copies keep the action and the alert alive while the dismissal and the handler run.
  auto action = actions_[index];
  auto keep = shared_from_this();
  dismissViewController(true);
  if (action->handler_) action->handler_(*action);
  return true;
}

bool AlertController::tapAction(const std::string& title) {
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    // The first match decides: if it is disabled, a later button with the same title is not tried.
    if (actions_[i]->title() == title) return tapAction(i);
  }
  return false;
}

}  // namespace platform::ui
