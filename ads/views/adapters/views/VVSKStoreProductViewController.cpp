/*
 * Clears a global navigation bar tint at creation and swaps the global status bar state on
 * appearance, keeping both old values as members so that disappearing can restore them.
 */
#include "ads/views/adapters/views/VVSKStoreProductViewController.h"

#include <cmath>

#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/ui/NavigationBar.h"

VVSKStoreProductViewController::VVSKStoreProductViewController() {
  // Flooring comes before the comparison, so 1047.9 counts as 1047 and passes the 1047.25 limit,
  // while 1048.0 does not.
  const double version = std::floor(platform::DeviceFacts::shared().foundationVersionNumber());
  if (version <= kLastTintedFoundationVersion) {
    originalNavBarTintColor_ = platform::ui::NavigationBar::appearanceTintColor();
    if (originalNavBarTintColor_) platform::ui::NavigationBar::setAppearanceTintColor(std::nullopt);
  }
}

void VVSKStoreProductViewController::viewWillAppear(bool animated) {
  StoreProductViewController::viewWillAppear(animated);
  // Must be read before the next line overwrites it, or disappearing would restore the sheet's own
  // setting.
  statusBarHidden_ = platform::Application::sharedApplication()->isStatusBarHidden();
  VVAdUtility::setApplicationStatusBarHidden(hideStatusBar_);
}

void VVSKStoreProductViewController::viewWillDisappear(bool animated) {
  StoreProductViewController::viewWillDisappear(animated);
  if (originalNavBarTintColor_) {
    platform::ui::NavigationBar::setAppearanceTintColor(originalNavBarTintColor_);
  }
  VVAdUtility::setApplicationStatusBarHidden(statusBarHidden_);
}
