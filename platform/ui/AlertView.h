#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class AlertView;

// A button of an alert with the block it runs.
struct AlertButtonItem {
  std::string label;
  std::function<void()> action;
};

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(AlertView&, int index) {}
  virtual void alertViewCancel(AlertView&) {}
  virtual void willDismissWithButtonIndex(AlertView&, int index) {}
  virtual void didDismissWithButtonIndex(AlertView&, int index) {}
};

// The older alert form: a title, a message, a cancel button (index 0 when present) and other
// buttons, each optionally with a block. show() puts it in the list of visible alerts; a tap on a
// button tells the delegate, runs the block, and dismisses it. Main thread only.
class AlertView : public std::enable_shared_from_this<AlertView> {
 public:
  AlertView(std::string title, std::string message, std::optional<AlertButtonItem> cancel,
            std::vector<AlertButtonItem> others);
  static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                         std::optional<AlertButtonItem> cancel,
                                         std::vector<AlertButtonItem> others = {}) {
    return std::make_shared<AlertView>(std::move(title), std::move(message), std::move(cancel),
                                       std::move(others));
  }

  // Registers "UIAlertView" in the ClassRegistry (an untitled alert without buttons), for code
  // that makes alerts by class name.
  static void registerClass();

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  void setMessage(std::string message) { message_ = std::move(message); }
  // Marks an added button as the cancel button.
  void setCancelButtonIndex(int index) { cancelIndex_ = index; }
  void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }
  int addButton(AlertButtonItem item);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  std::string buttonTitleAtIndex(int index) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  // The index of the first button after the cancel button; -1 when there is none.
  int firstOtherButtonIndex() const {
    int first = cancelIndex_ + 1;
    return first < numberOfButtons() ? first : -1;
  }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }

  void show();
  bool isVisible() const;
  // The user's tap on a button; answers whether there was such a button.
  bool tapButton(int index);
  bool tapButton(const std::string& label);
  void dismissWithClickedButtonIndex(int index, bool animated);

  // Alerts shown and not yet dismissed, oldest first.
  static std::vector<std::shared_ptr<AlertView>> visibleAlerts();

 private:
  std::string title_;
  std::string message_;
  std::vector<AlertButtonItem> buttons_;
  int cancelIndex_ = -1;
  int tag_ = 0;
  std::weak_ptr<AlertViewDelegate> delegate_;
};

}  // namespace platform::ui
