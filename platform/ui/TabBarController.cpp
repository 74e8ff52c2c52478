/*
 * Keeps one selected tab on show: selected_ indexes tabs_, and that tab's view sits behind the bar
 * in a frame worked out from whether the bar is hidden. Taps and selection in code meet in show,
 * which swaps the views and brackets the swap with appearance calls when this controller is on
 * screen. Before the view is loaded only the index changes, and loadView later places that tab's
 * view.
 */
#include "platform/ui/TabBarController.h"

#include <algorithm>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

void TabBarController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  setView(v);
  tabBar()->setHidden(isTabBarHidden());
  v->addSubview(tabBar_);
  if (selected_ >= 0) {
    auto c = tabs_[static_cast<std::size_t>(selected_)];
    c->view()->setFrame(contentFrame());
    v->insertSubview(c->view(), 0);
  }
}

ViewPtr TabBarController::tabBar() {
  if (!tabBar_) {
    // Without a loaded view the screen's size stands in; the autoresizing mask then keeps the bar
    // full width at the bottom.
    Rect b = isViewLoaded() ? viewIfLoaded()->bounds() : Screen::main().bounds();
    tabBar_ = std::make_shared<View>(Rect(0, b.height() - kTabBarHeight, b.width(), kTabBarHeight));
    tabBar_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleTopMargin);
    tabBar_->setBackgroundColor(Color::rgba(0.97, 0.97, 0.97, 1));
  }
  return tabBar_;
}

void TabBarController::setTabBarHidden(bool hidden) {
  tabBarHidden_ = hidden;
  updateTabBarVisibility();
}

bool TabBarController::isTabBarHidden() const {
  if (tabBarHidden_) return true;
  auto* navigation = dynamic_cast<NavigationController*>(selectedViewController().get());
  if (!navigation) return false;
  const auto& stack = navigation->viewControllers();
  // Starts after the root and looks at the whole stack, so with root, A (hides) and B (does not)
  // the bar stays hidden under B.
  return stack.size() > 1 &&
         std::any_of(stack.begin() + 1, stack.end(),
                     [](const ViewControllerPtr& c) { return c->hidesBottomBarWhenPushed(); });
}

void TabBarController::updateTabBarVisibility() {
  tabBar()->setHidden(isTabBarHidden());
  if (auto c = selectedViewController(); c && c->isViewLoaded()) {
    c->viewIfLoaded()->setFrame(contentFrame());
    c->viewIfLoaded()->layoutIfNeeded();  // the tab's own screens fit at once
  }
}

Rect TabBarController::contentFrame() const {
  Rect b = isViewLoaded() ? viewIfLoaded()->bounds() : Screen::main().bounds();
  // With bounds 480 high the tab gets 431 while the bar shows, and 480 while it is hidden.
  if (!isTabBarHidden()) b.size.height -= kTabBarHeight;
  return b;
}

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> controllers, bool) {
  auto old = selectedViewController();
  if (old && old->isViewLoaded()) {
    ManualAppearance manual;
    bool onScreen = old->isVisible();
    if (onScreen) old->beginTree(false, false);
    old->viewIfLoaded()->removeFromSuperview();
    if (onScreen) old->endTree();
  }
  // Old tabs leave before new ones join, so a controller in both lists ends up with this parent.
  for (auto& c : tabs_) c->removeFromParentViewController();
  tabs_.clear();
  for (auto& c : controllers) {
    if (!c) continue;
    addChildViewController(c);
    tabs_.push_back(c);
    c->didMoveToParentViewController(this);
  }
  // Makes show(0) see no outgoing tab; the old index would point into the new list.
  selected_ = -1;
  if (!tabs_.empty()) show(0);
}

ViewControllerPtr TabBarController::selectedViewController() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(tabs_.size())) return nullptr;
  return tabs_[static_cast<std::size_t>(selected_)];
}

void TabBarController::setSelectedIndex(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size()) || index == selected_) return;
  show(index);
}

void TabBarController::setSelectedViewController(const ViewControllerPtr& controller) {
  auto it = std::find(tabs_.begin(), tabs_.end(), controller);
  if (it != tabs_.end()) setSelectedIndex(static_cast<int>(it - tabs_.begin()));
}

void TabBarController::show(int index) {
  auto from = selectedViewController();
  // Must change before contentFrame and isTabBarHidden are used below, since both depend on the
  // selected tab.
  selected_ = index;
  auto to = selectedViewController();
  if (!isViewLoaded()) return;
  ManualAppearance manual;
  bool onScreen = isVisible() || appearance() == Appearance::Appearing;
  if (onScreen && from) from->beginTree(false, false);
  if (onScreen) to->beginTree(true, false);
  if (from && from->isViewLoaded()) from->viewIfLoaded()->removeFromSuperview();
  tabBar()->setHidden(isTabBarHidden());
  to->view()->setFrame(contentFrame());
  // Index 0 keeps the bar in front of the tab's view.
  view()->insertSubview(to->view(), 0);
  if (onScreen && from) from->endTree();
  if (onScreen) to->endTree();
}

// Tapping the tab already selected still asks and tells the delegate and returns true, though
// setSelectedIndex then does nothing.
bool TabBarController::tapTab(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return false;
  auto target = tabs_[static_cast<std::size_t>(index)];
  auto d = delegate_.lock();
  if (d && !d->shouldSelectViewController(*this, *target)) return false;
  setSelectedIndex(index);
  if (d) d->didSelectViewController(*this, *target);
  return true;
}

}  // namespace platform::ui
