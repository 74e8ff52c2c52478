#pragma once

#include <memory>
#include <vector>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class NavigationController;

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController&, ViewController&, bool animated) {}
  virtual void didShowViewController(NavigationController&, ViewController&, bool animated) {}
};

// A stack of controllers; the top one's view fills the container. Pushing and popping order the
// appearance calls of the leaving and arriving controllers. The back swipe (interactive pop) can
// be locked by disabling its recognizer.
class NavigationController : public ViewController {
 public:
  explicit NavigationController(ViewControllerPtr root = nullptr);

  const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
  void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated);
  ViewControllerPtr topViewController() const;
  // The top controller, or what it presents.
  ViewControllerPtr visibleViewController() const;

  virtual void pushViewController(const ViewControllerPtr& controller, bool animated);
  // Answers the popped controller; nothing when only the root is left.
  ViewControllerPtr popViewController(bool animated);
  std::vector<ViewControllerPtr> popToRootViewController(bool animated);
  std::vector<ViewControllerPtr> popToViewController(const ViewControllerPtr& controller,
                                                     bool animated);

  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated) { barHidden_ = hidden; }
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated) { toolbarHidden_ = hidden; }

  // The edge swipe that pops; disable it to lock the back swipe.
  const std::shared_ptr<PanGestureRecognizer>& interactivePopGestureRecognizer() const {
    return popRecognizer_;
  }
  // The user's back swipe: pops when the recognizer is enabled and something is below the top.
  bool performBackSwipe();

  void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }

  void loadView() override;

 private:
  void transition(const ViewControllerPtr& from, const ViewControllerPtr& to, bool animated);

  std::vector<ViewControllerPtr> stack_;
  std::shared_ptr<PanGestureRecognizer> popRecognizer_;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
  bool barHidden_ = false;
  bool toolbarHidden_ = true;
};

}  // namespace platform::ui
