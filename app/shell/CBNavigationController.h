#pragma once

#include <memory>

#include "platform/ui/NavigationController.h"

// The my-ringtones tab's navigation: its back swipe is off during every push and is switched on
// again after a screen is shown when more than one screen is on the stack, unless a screen has
// locked it off (the sign-in screens do while they are up). Main thread only.
class CBNavigationController : public platform::ui::NavigationController,
                               public platform::ui::NavigationControllerDelegate {
 public:
  static constexpr const char* kSceneIdentifier = "CBNavigationController";

  using platform::ui::NavigationController::NavigationController;

  bool hidesBottomBarWhenPushed() const override { return true; }
  bool enableGestureLocked() const { return enableGestureLocked_; }
  void setEnableGestureLocked(bool locked) { enableGestureLocked_ = locked; }

  void viewDidLoad() override;
  void pushViewController(const platform::ui::ViewControllerPtr& controller,
                          bool animated) override;
  void didShowViewController(platform::ui::NavigationController& navigationController,
                             platform::ui::ViewController& controller, bool animated) override;

  void disableGesture();
  // Clears the lock, then switches the back swipe on.
  void enableGesture();

 private:
  bool enableGestureLocked_ = false;
};
