#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

namespace platform::ui {

class NavigationController;
class TabBarController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class AppearanceEvent { WillAppear, DidAppear, WillDisappear, DidDisappear };

// A screen: owns a root view (made on first use by loadView, then viewDidLoad), hears when it
// appears and disappears, holds child controllers and presents others modally. A controller
// appears when its view enters a visible window and disappears when it leaves; containers order
// the calls of a transition themselves (the leaving controller's "will" first, then the arriving
// one's, then the "did"s). Transitions complete at once, animated or not; completions run before
// the call returns. Main thread only; make controllers with std::make_shared.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The root view, loaded on first use.
  ViewPtr view();
  ViewPtr viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  // The superview of this controller's view (nothing before the view is loaded).
  Responder nextResponder() const;
  void setView(ViewPtr view);

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}

  const std::string& title() const { return title_; }
  // The name of the controller's own class, without namespaces ("ZVLoginViewController").
  std::string className() const;
  // Also titles the navigation item and the tab bar item.
  void setTitle(std::string title);
  NavigationItem& navigationItem() { return navigationItem_; }
  TabBarItem& tabBarItem() { return tabBarItem_; }

  // Containment.
  ViewController* parentViewController() const { return parent_; }
  const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
  void addChildViewController(const ViewControllerPtr& child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(ViewController* parent) {}
  virtual void didMoveToParentViewController(ViewController* parent) {}
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;

  // Modal presentation: the presented controller's view covers the window.
  void presentViewController(const ViewControllerPtr& controller, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses what this controller presents, or, when it presents nothing, itself.
  void dismissViewController(bool animated, std::function<void()> completion = nullptr);
  ViewControllerPtr presentedViewController() const { return presented_; }
  ViewController* presentingViewController() const { return presenting_; }

  Appearance appearance() const { return appearance_; }
  bool isVisible() const { return appearance_ == Appearance::Appeared; }
  // For containers: start and finish an appearance change (ignored when it changes nothing).
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  // The same for this controller and the children shown in its view, top down.
  void beginTree(bool appearing, bool animated);
  void endTree();

  // Code outside the controller (tracking, analytics) can hear every controller's appearance.
  using AppearanceHook = std::function<void(ViewController&, AppearanceEvent, bool animated)>;
  static int addAppearanceHook(AppearanceHook hook);
  static void removeAppearanceHook(int token);

  const std::string& storyboardIdentifier() const { return storyboardIdentifier_; }
  void setStoryboardIdentifier(std::string id) { storyboardIdentifier_ = std::move(id); }

  // Whether the tab bar hides while this controller is pushed on a tab's navigation stack.
  virtual bool hidesBottomBarWhenPushed() const { return false; }
  virtual bool prefersStatusBarHidden() const { return false; }
  // The style the status bar takes over this screen; by default the application's.
  virtual StatusBarStyle preferredStatusBarStyle() const;
  // Whether a navigation controller fits this screen's scroll view insets to its bars.
  virtual bool automaticallyAdjustsScrollViewInsets() const { return true; }
  // The controller whose screen is on show: what this one presents, else the selected tab's or
  // the top of the navigation's, all the way down.
  ViewController& shownViewController();
  virtual bool shouldAutorotate() const { return true; }
  // Bit mask: 2 portrait, 4 upside down, 8 landscape right, 16 landscape left.
  virtual unsigned supportedInterfaceOrientations() const { return 2; }
  // The orientation the controller takes when presented full screen.
  virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
    return InterfaceOrientation::Portrait;
  }

 protected:
  // Containers move views without the automatic calls while they order the calls themselves.
  struct ManualAppearance {
    ManualAppearance();
    ~ManualAppearance();
  };

 private:
  friend class View;
  friend class Window;
  friend class NavigationController;
  void viewWillMoveToWindow(Window* window);
  void viewDidMoveToWindow(Window* window);
  void fire(AppearanceEvent event, bool animated);
  void dismissPresented(bool animated);

  ViewPtr view_;
  std::string title_;
  NavigationItem navigationItem_;
  TabBarItem tabBarItem_;
  ViewController* parent_ = nullptr;
  std::vector<ViewControllerPtr> children_;
  ViewControllerPtr presented_;
  ViewController* presenting_ = nullptr;
  Appearance appearance_ = Appearance::Disappeared;
  bool transitionAnimated_ = false;
  std::string storyboardIdentifier_;
  // What a navigation controller added to the scroll view's top inset for its bar.
  double adjustedTopInset_ = 0;
};

}  // namespace platform::ui
