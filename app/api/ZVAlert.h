#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A button of an alert and what tapping it does.
struct ZVAlertButtonItem {
  std::string label;
  std::function<void()> action;
};

// An alert to show: title, message, a cancel button and further buttons.
struct ZVAlert {
  std::string title;
  std::string message;
  ZVAlertButtonItem cancelButtonItem;
  std::vector<ZVAlertButtonItem> otherButtonItems;

  // Hands the alert to the current presenter.
  void show() const;
};

// Where alerts go. The default presenter writes them to the log; screens and tests install
// their own. Called on the main thread.
class ZVAlertPresenter {
 public:
  virtual ~ZVAlertPresenter() = default;
  virtual void present(const ZVAlert& alert) = 0;

  // Never null.
  static std::shared_ptr<ZVAlertPresenter> current();
  // nullptr restores the default presenter.
  static void setCurrent(std::shared_ptr<ZVAlertPresenter> presenter);
};
