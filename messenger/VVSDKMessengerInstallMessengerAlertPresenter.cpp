/*
 * Builds the install prompt and handles its taps. Each alert gets the shared presenter as its
 * delegate, so a tap returns through clickedButtonAtIndex().
 */
#include "messenger/VVSDKMessengerInstallMessengerAlertPresenter.h"

#include "platform/app/Application.h"
#include "platform/app/Bundle.h"

using platform::ui::AlertButtonItem;
using platform::ui::AlertView;

std::shared_ptr<VVSDKMessengerInstallMessengerAlertPresenter>
VVSDKMessengerInstallMessengerAlertPresenter::sharedInstance() {
  static auto instance = std::make_shared<VVSDKMessengerInstallMessengerAlertPresenter>();
  return instance;
}

void VVSDKMessengerInstallMessengerAlertPresenter::presentInstallMessengerAlert() {
  auto bundle = platform::Bundle::mainBundle();
  // The English text doubles as the lookup key, so rewording it also changes which translation is
  // found.
  auto text = [&](const char* english) { return bundle->localizedString(english); };
  auto alert = AlertView::make(
      text("Get Messenger"),
      text("You'll need to install the latest version of Messenger to send this."),
      AlertButtonItem{text("Not Now"), nullptr}, {AlertButtonItem{text("Install"), nullptr}});
  // The buttons carry null handlers, which leaves the delegate to act on the tap.
  alert->setDelegate(sharedInstance());
  alert->show();
}

void VVSDKMessengerInstallMessengerAlertPresenter::clickedButtonAtIndex(AlertView& alertView,
                                                                        int index) {
  // "Install" is the sole other button, so "Not Now" stops here.
  if (index != alertView.firstOtherButtonIndex()) return;
  platform::Application::sharedApplication()->openURL(*platform::URL::fromString(kStorePageURL));
}
