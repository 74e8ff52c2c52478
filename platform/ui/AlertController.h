#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class AlertAction {
 public:
  enum class Style { Default, Cancel, Destructive };
  using Handler = std::function<void(AlertAction&)>;

  AlertAction(std::string title, Style style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  static std::shared_ptr<AlertAction> make(std::string title, Style style,
                                           Handler handler = nullptr) {
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
  }

  const std::string& title() const { return title_; }
  Style style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }

 private:
  friend class AlertController;
  std::string title_;
  Style style_;
  Handler handler_;
  bool enabled_ = true;
};

// An alert or action sheet: title, message, buttons (actions with blocks) and, for alerts, text
// fields. Presented like any controller; a tap on a button dismisses it and then runs the
// button's block.
class AlertController : public ViewController {
 public:
  enum class Style { ActionSheet, Alert };

  AlertController(std::string title, std::string message, Style style)
      : title_(std::move(title)), message_(std::move(message)), style_(style) {}
  static std::shared_ptr<AlertController> make(std::string title, std::string message,
                                               Style style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
  }

  const std::string& alertTitle() const { return title_; }
  const std::string& message() const { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  Style preferredStyle() const { return style_; }
  // Only one cancel action is allowed; a second is refused (answers false).
  bool addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  std::shared_ptr<AlertAction> preferredAction() const { return preferred_; }
  void setPreferredAction(std::shared_ptr<AlertAction> a) { preferred_ = std::move(a); }
  // Text fields (alerts only).
  void addTextField(const std::function<void(TextField&)>& configure);
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return fields_; }

  // The user's tap on a button (by index or title); answers whether a button was pressed.
  bool tapAction(std::size_t index);
  bool tapAction(const std::string& title);

 private:
  std::string title_;
  std::string message_;
  Style style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::shared_ptr<AlertAction> preferred_;
  std::vector<std::shared_ptr<TextField>> fields_;
};

}  // namespace platform::ui
