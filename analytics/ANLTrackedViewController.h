#pragma once

#include <memory>
#include <string>

#include "analytics/ANLTracker.h"
#include "platform/ui/ViewController.h"

// A view controller that sends a screen view each time its view has appeared: it sets "&cd" to
// its screen name on its tracker (the default tracker unless one is set; the name stays there
// for later hits) and sends "&t" = "screenview". Without a screen name it sends nothing.
class ANLTrackedViewController : public platform::ui::ViewController {
 public:
  void viewDidAppear(bool animated) override;

  // Not owned.
  std::shared_ptr<ANLTracker> tracker() const { return tracker_.lock(); }
  void setTracker(const std::shared_ptr<ANLTracker>& tracker) { tracker_ = tracker; }
  const std::string& screenName() const { return screenName_; }
  void setScreenName(std::string screenName) { screenName_ = std::move(screenName); }

 private:
  std::weak_ptr<ANLTracker> tracker_;
  std::string screenName_;
};
