/*
 * Runs alerts as entries in one process-wide list: show() adds an alert, dismissal removes it, and
 * being visible means being in the list. A tap by label is turned into a tap by index, which tells
 * the delegate, runs the button's block and then dismisses the alert.
 */
#include "platform/ui/AlertView.h"

#include <algorithm>

#include "platform/app/ClassRegistry.h"

namespace platform::ui {

namespace {
// Holds strong pointers, so a shown alert lives on even if its maker lets go of it.
std::vector<std::shared_ptr<AlertView>>& shown() {
  static std::vector<std::shared_ptr<AlertView>> list;
  return list;
}
}  // namespace

AlertView::AlertView(std::string title, std::string message, std::optional<AlertButtonItem> cancel,
                     std::vector<AlertButtonItem> others)
    : title_(std::move(title)), message_(std::move(message)) {
  if (cancel) {
    cancelIndex_ = 0;
    buttons_.push_back(std::move(*cancel));
  }
  for (auto& o : others) buttons_.push_back(std::move(o));
}

void AlertView::registerClass() {
  ClassRegistry::shared().add<AlertView>(
      "UIAlertView", [] { return AlertView::make("", "", std::nullopt); });
}

int AlertView::addButton(AlertButtonItem item) {
  buttons_.push_back(std::move(item));
  return static_cast<int>(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int index) const {
  if (index < 0 || index >= numberOfButtons()) return "";
  return buttons_[static_cast<std::size_t>(index)].label;
}

void AlertView::show() {
  if (!isVisible()) shown().push_back(shared_from_this());
}

bool AlertView::isVisible() const {
  auto& list = shown();
  return std::any_of(list.begin(), list.end(), [this](auto& a) { return a.get() == this; });
}

bool AlertView::tapButton(int index) {
  if (index < 0 || index >= numberOfButtons() || !isVisible()) return false;
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, index);
  // A copy, so the block stays valid even if it adds buttons and the vector moves its items.
  auto action = buttons_[static_cast<std::size_t>(index)].action;
  if (action) action();
  // Does nothing if the delegate or the block has already dismissed the alert.
  dismissWithClickedButtonIndex(index, true);
  return true;
}

bool AlertView::tapButton(const std::string& label) {
  for (int i = 0; i < numberOfButtons(); ++i) {
    if (buttons_[static_cast<std::size_t>(i)].label == label) return tapButton(i);
  }
  return false;
}

void AlertView::dismissWithClickedButtonIndex(int index, bool) {
  if (!isVisible()) return;
  // Taking the alert off the list may drop the last other reference, and the delegate is still
  // called with it afterwards.
  auto keep = shared_from_this();
  auto d = delegate_.lock();
  if (d) d->willDismissWithButtonIndex(*this, index);
  auto& list = shown();
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  if (d) d->didDismissWithButtonIndex(*this, index);
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shown(); }

}  // namespace platform::ui
