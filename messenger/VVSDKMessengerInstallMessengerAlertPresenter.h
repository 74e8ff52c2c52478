#pragma once

#include <memory>

#include "platform/ui/AlertView.h"

// Offers to install the messenger: "Get Messenger" with "Not Now" and "Install"; "Install" opens
// the messenger's store page through the application. One per process, the delegate of every
// alert it shows; main thread only.
class VVSDKMessengerInstallMessengerAlertPresenter : public platform::ui::AlertViewDelegate {
 public:
  static constexpr const char* kStorePageURL = "itms-apps://apps.vesk.viz/app/id454638411";

  static std::shared_ptr<VVSDKMessengerInstallMessengerAlertPresenter> sharedInstance();

  // Shows a new alert on every call.
  void presentInstallMessengerAlert();
  void clickedButtonAtIndex(platform::ui::AlertView& alertView, int index) override;
};
