#pragma once

#include "platform/ui/TabBarController.h"

// Slides a tab bar controller's bar out below the bottom edge, or back, and stretches or shrinks
// its content (the first subview of its view) to match.
namespace HideTabBar {

// Hidden when the bar's top edge is at or below the bottom of the controller's view.
bool isTabBarHidden(platform::ui::TabBarController& controller);
// Nothing happens when the bar already is as asked or the controller's view has no content.
void setTabBarHidden(platform::ui::TabBarController& controller, bool hidden,
                     bool animated = false);
inline constexpr double kDuration = 0.3;

}  // namespace HideTabBar
