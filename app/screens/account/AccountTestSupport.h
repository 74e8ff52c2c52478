#pragma once

// Shared set-up of the account screen tests: a temporary home, the app's bundle (texts and
// pictures) pointed at a test server, a fresh service layer for the screens, recorded hits, and a
// window whose root presents the login screen in a navigation controller, as the my-ringtones
// screen does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/ARUserInfo.h"
#include "app/api/ZVAuthService.h"
#include "app/screens/account/AccountScenes.h"
#include "app/screens/account/AccountServices.h"
#include "app/screens/account/AccountStyle.h"
#include "app/screens/account/ZVLoginViewController.h"
#include "app/screens/account/ZVSignUpEmailViewController.h"
#include "app/services/ZVServiceLayer.h"
#include "app/tracking/TrackingTestSupport.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/social/VVSDKLogin.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"

namespace accounttest {

struct RecordingLoginDelegate : ZVLoginViewControllerDelegate {
  std::vector<std::string> calls;
  void authorizationSucceeded() override { calls.push_back("succeeded"); }
  void autorizationSkipped() override { calls.push_back("skipped"); }
};

class AccountTest : public testing::Test {
 protected:
  AccountTest() {
    appBundlePath_ = platform::Bundle::mainBundle()->bundlePath();
    platform::UserDefaults::resetStandardUserDefaults();
    platform::Application::resetSharedApplication();
    ZVAnalyticsChannel::setCurrent(recorder_);
    platform::VVSDKAppEvents::setSink(recorder_);
    platform::ui::Screen::main().setSize({320, 568});
    platform::ui::SceneRegistry::shared().clear();
    registerAccountScenes();
  }
  ~AccountTest() override {
    for (auto& alert : platform::ui::AlertView::visibleAlerts())
      alert->dismissWithClickedButtonIndex(0, false);
    window_.reset();
    platform::RunLoop::main().drain();
    AccountServices::setServiceLayer(nullptr);
    platform::VVSDKLoginBackend::setScript(std::nullopt);
    platform::VVSDKAccessToken::setCurrentAccessToken(std::nullopt);
    ZVAnalyticsChannel::setCurrent(nullptr);
    platform::VVSDKAppEvents::setSink(nullptr);
    platform::ui::SceneRegistry::shared().clear();
    platform::Application::resetSharedApplication();
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // The app's bundle with the catalogue server replaced, and a service layer built on it.
  void useServer(const std::string& baseURL) {
    auto app = platform::Bundle::mainBundle();
    platform::Value info = app->infoDictionary();
    platform::Value keys = info["ZorvikServiceKeys"];
    keys.set("DefaultServerURL", baseURL);
    info.set("ZorvikServiceKeys", keys);
    environment_.setBundle(platform::Bundle::withInfo(info, appBundlePath_));
    services_ = ZVServiceLayer::create();
    AccountServices::setServiceLayer(services_);
  }

  // The login screen, presented in its navigation controller over the window's root.
  std::shared_ptr<ZVLoginViewController> showLogin() {
    window_ = std::make_shared<platform::ui::Window>();
    root_ = std::make_shared<platform::ui::ViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    login_ = std::dynamic_pointer_cast<ZVLoginViewController>(
        platform::ui::SceneRegistry::shared().instantiate(ZVLoginViewController::kSceneIdentifier));
    login_->setDelegate(delegate_);
    navigation_ = std::make_shared<platform::ui::NavigationController>(login_);
    root_->presentViewController(navigation_, true);
    return login_;
  }
  // The controller on top of the login screen's stack, as its type.
  template <class Controller>
  std::shared_ptr<Controller> top() {
    return std::dynamic_pointer_cast<Controller>(navigation_->topViewController());
  }

  // Opens the form of the login screen's button (sign-up or e-mail login) and types into it.
  template <class Form>
  std::shared_ptr<Form> openForm(const std::string& email, const std::string& password) {
    if (std::is_same_v<Form, ZVSignUpEmailViewController>)
      login_->registerButton()->simulateTap();
    else
      login_->emailButton()->simulateTap();
    auto form = top<Form>();
    EXPECT_TRUE(form);
    if (!form) return nullptr;
    form->userNameField()->setText(email);
    form->passwordField()->setText(password);
    return form;
  }

  // Runs the main loop until the predicate holds (network answers); fails after 10 s.
  void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(platform::RunLoop::main().runUntil(done, zvtest::kHangSeconds))
        << "no answer in time";
  }
  // The one alert on screen as "title / message", tapped away; "" when none.
  std::string takeAlert() {
    auto alerts = platform::ui::AlertView::visibleAlerts();
    if (alerts.empty()) return "";
    EXPECT_EQ(alerts.size(), 1u);
    std::string text = alerts.front()->title() + " / " + alerts.front()->message();
    alerts.front()->tapButton(0);
    return text;
  }
  // The localized "Opps" alert of a message key, as takeAlert() reports it.
  static std::string oops(const std::string& messageKey) {
    return account_style::localized("Opps") + " / " + account_style::localized(messageKey);
  }
  // Whether the preloader is up once its fade has run.
  bool shownAfterFade(ZVSinusoidPreloader& preloader) {
    clock_.advance(1);
    return !preloader.isHidden();
  }
  std::uint64_t authorized() const { return services_->authService()->userInfo()->authorized(); }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  std::string appBundlePath_;
  platform::EnvironmentScope environment_;
  std::shared_ptr<trackingtest::Recorder> recorder_ = std::make_shared<trackingtest::Recorder>();
  std::shared_ptr<ZVServiceLayer> services_;
  std::shared_ptr<platform::ui::Window> window_;
  platform::ui::ViewControllerPtr root_;
  std::shared_ptr<ZVLoginViewController> login_;
  std::shared_ptr<platform::ui::NavigationController> navigation_;
  std::shared_ptr<RecordingLoginDelegate> delegate_ = std::make_shared<RecordingLoginDelegate>();
};

}  // namespace accounttest
