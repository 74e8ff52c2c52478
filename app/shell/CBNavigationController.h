#pragma once

#include <memory>
#include <vector>

#include "platform/ui/NavigationController.h"

// The my-ringtones tab's navigation: its back swipe is off during every push and is switched on
// again after a screen is shown when more than one screen is on the stack, unless a screen has
// locked it off (the sign-in screens do while they are up). It is its own navigation delegate
// for that, and passes the calls on to observers (the tab bar places its banner panel so). Main
// thread only.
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
  void willShowViewController(platform::ui::NavigationController& navigationController,
                              platform::ui::ViewController& controller, bool animated) override;
  void didShowViewController(platform::ui::NavigationController& navigationController,
                             platform::ui::ViewController& controller, bool animated) override;
  // Observers hear the navigation calls after this controller; one that went away is forgotten.
  void addObserver(std::weak_ptr<platform::ui::NavigationControllerDelegate> observer);

  void disableGesture();
  // Clears the lock, then switches the back swipe on.
  void enableGesture();

 private:
  template <class Call>
  void tellObservers(Call call);

  bool enableGestureLocked_ = false;
  std::vector<std::weak_ptr<platform::ui::NavigationControllerDelegate>> observers_;
};
