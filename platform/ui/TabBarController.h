#pragma once

#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform::ui {

class TabBarController;

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool shouldSelectViewController(TabBarController&, ViewController&) { return true; }
  virtual void didSelectViewController(TabBarController&, ViewController&) {}
};

// Tabs of controllers; the selected one's view fills the area above the tab bar, or the whole
// view while the bar is hidden. The bar hides when set hidden, and while the selected tab is a
// navigation controller holding, above its root, a controller that hides the bottom bar when
// pushed. Selecting in code does not ask the delegate; a user's tap on a tab (tapTab) does.
class TabBarController : public ViewController {
 public:
  static constexpr double kTabBarHeight = 49;

  const std::vector<ViewControllerPtr>& viewControllers() const { return tabs_; }
  void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated = false);
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  ViewControllerPtr selectedViewController() const;
  void setSelectedViewController(const ViewControllerPtr& controller);
  // The user's tap on a tab: asks the delegate, selects, tells the delegate. Answers whether the
  // tab was selected.
  bool tapTab(int index);

  // The bar along the bottom edge.
  ViewPtr tabBar();
  // Whether the bar is hidden now, by setTabBarHidden or by a pushed controller.
  bool isTabBarHidden() const;
  void setTabBarHidden(bool hidden);
  // Hides or shows the bar as the selected tab's stack asks and fits the tab's view to the rest;
  // navigation controllers call it when their stack changes.
  void updateTabBarVisibility();

  void setDelegate(std::weak_ptr<TabBarControllerDelegate> d) { delegate_ = std::move(d); }

  void loadView() override;

 private:
  void show(int index);
  Rect contentFrame() const;

  std::vector<ViewControllerPtr> tabs_;
  int selected_ = -1;
  ViewPtr tabBar_;
  bool tabBarHidden_ = false;
  std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace platform::ui
