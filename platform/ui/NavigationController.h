#pragma once

#include <memory>
#include <vector>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class NavigationController;

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController&, ViewController&, bool animated) {}
  virtual void didShowViewController(NavigationController&, ViewController&, bool animated) {}
};

// A stack of controllers; the top one's view fills the container, under the navigation bar, which
// sits below the status bar and shows the top controller's navigation item. Pushing and popping
// order the appearance calls of the leaving and arriving controllers. A top controller that
// adjusts scroll view insets (the default) gets the bar's height added to the top inset of its
// scroll view (its view, or its view's first subview) while the bar shows; a scroll view resting at
// its top stays there. The back swipe (interactive pop) can be locked by disabling its recognizer.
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

  const std::shared_ptr<NavigationBar>& navigationBar() const { return bar_; }
  bool isNavigationBarHidden() const { return barHidden_; }
  // Animated, the bar slides up out of sight or down into place.
  void setNavigationBarHidden(bool hidden, bool animated);
  static constexpr double kBarHideShowDuration = 0.2;
  // Where the bar sits while shown: below the status bar.
  Rect navigationBarFrame() const;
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
  friend class NavigationContainerView;
  void transition(const ViewControllerPtr& from, const ViewControllerPtr& to, bool animated);
  void showTopItems();
  // Places the bar and fits the top controller's scroll view insets to it.
  void layoutBar();

  std::vector<ViewControllerPtr> stack_;
  std::shared_ptr<PanGestureRecognizer> popRecognizer_;
  std::shared_ptr<NavigationBar> bar_;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
  bool barHidden_ = false;
  bool toolbarHidden_ = true;
};

}  // namespace platform::ui
