#pragma once

#include <optional>

#include "platform/ui/StoreProductViewController.h"
#include "platform/ui/Types.h"

// The store product sheet an ad's "store" command presents. It sets the status bar while shown
// (hidden for an interstitial's sheet) and gives the previous state back on its way out. On
// systems of Foundation version 1047.25 or older it takes the navigation bars' appearance tint
// away at creation (it would colour the sheet) and gives it back as it disappears. Portrait, no
// autorotation. Main thread.
class VVSKStoreProductViewController : public platform::ui::StoreProductViewController {
 public:
  static constexpr double kLastTintedFoundationVersion = 1047.25;

  VVSKStoreProductViewController();

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool prefersStatusBarHidden() const override { return hideStatusBar_; }
  bool shouldAutorotate() const override { return false; }

  bool hideStatusBar() const { return hideStatusBar_; }
  void setHideStatusBar(bool hide) { hideStatusBar_ = hide; }
  const std::optional<platform::ui::Color>& originalNavBarTintColor() const {
    return originalNavBarTintColor_;
  }
  bool isStatusBarHidden() const { return statusBarHidden_; }

 private:
  std::optional<platform::ui::Color> originalNavBarTintColor_;
  bool statusBarHidden_ = false;
  bool hideStatusBar_ = false;
};
