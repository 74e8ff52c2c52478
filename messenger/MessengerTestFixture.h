#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messenger/VVSDKMessengerApplicationStateManager.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/Pasteboard.h"
#include "platform/foundation/Environment.h"
#include "platform/ui/AlertView.h"

namespace messengertest {

// The kit's surroundings for one test: a main bundle whose app id is 123, a fresh shared
// application with no messenger installed, an empty general pasteboard, no remembered context
// and no alert on screen.
class MessengerTest : public ::testing::Test {
 protected:
  MessengerTest() {
    setAppID("123");
    platform::Application::resetSharedApplication();
    platform::Pasteboard::generalPasteboard()->setItems({});
    VVSDKMessengerApplicationStateManager::sharedInstance().setCurrentContext(nullptr);
    dismissAlerts();
  }
  ~MessengerTest() override { dismissAlerts(); }

  void setAppID(const char* id) {
    platform::Value info = platform::Value::map({{"CFBundleIdentifier", "viz.vesk.Zorvik"}});
    if (id) info.set("VavezaziAppID", id);
    environment_.setBundle(platform::Bundle::withInfo(std::move(info)));
  }
  // Installs messenger platform versions ("20150305", ...).
  static void install(const std::vector<std::string>& versions) {
    std::vector<std::string> schemes;
    for (const auto& v : versions) schemes.push_back("vv-messenger-platform-" + v);
    app()->setOpenableSchemes(std::move(schemes));
  }
  static std::shared_ptr<platform::Application> app() {
    return platform::Application::sharedApplication();
  }
  static std::vector<std::string> openedURLs() {
    std::vector<std::string> texts;
    for (const auto& url : app()->openedURLs()) texts.push_back(url.absoluteString());
    return texts;
  }
  static VVSDKMessengerContextPtr currentContext() {
    return VVSDKMessengerApplicationStateManager::sharedInstance().currentContext();
  }
  static void dismissAlerts() {
    for (auto& alert : platform::ui::AlertView::visibleAlerts()) {
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }
  }

  platform::EnvironmentScope environment_;
};

}  // namespace messengertest
