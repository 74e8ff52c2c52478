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

// Tabs of controllers; the selected one's view fills the area above the tab bar. Selecting in
// code does not ask the delegate; a user's tap on a tab (tapTab) does.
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
  bool isTabBarHidden() const { return tabBarHidden_; }
  void setTabBarHidden(bool hidden);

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
