/*
 * Reads the hidden state from the bar's frame instead of a stored flag, and changes bar and
 * content in one animation.
 */
#include "app/widgets/HideTabBar.h"

namespace HideTabBar {

using platform::ui::Rect;

bool isTabBarHidden(platform::ui::TabBarController& controller) {
  return controller.tabBar()->frame().y() >= controller.view()->frame().height();
}

void setTabBarHidden(platform::ui::TabBarController& controller, bool hidden, bool animated) {
  if (isTabBarHidden(controller) == hidden) return;
  auto view = controller.view();
  if (view->subviews().empty()) return;
  auto content = view->subviews().front();
  auto bar = controller.tabBar();
  const double height = view->frame().height();
  // In a 568-point view with a 49-point bar, showing gives 519 for the bar's top and the content's
  // height; hiding gives 568 for both.
  const double offset = hidden ? 0 : bar->frame().height();
  Rect barFrame = bar->frame();
  barFrame.origin.y = height - offset;
  Rect contentFrame = content->frame();
  contentFrame.size.height = height - offset;
  platform::ui::View::animate(animated ? kDuration : 0, [&] {
    bar->setFrame(barFrame);
    content->setFrame(contentFrame);
  });
}

}  // namespace HideTabBar
