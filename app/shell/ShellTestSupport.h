/*
 * Gives shell tests a delegate wired to an environment that writes calls down instead of reaching
 * real services. The fixture builds the environment and delegate, resets the shared application
 * and scene registry, and prepares the server replies. A test then calls launch() and compares the
 * recorded lines, whose order is the order of the calls. Plain queries such as the country code
 * return fixed or settable values and leave no line.
 */
#pragma once

// Shared set-up of the shell tests: the services' test home and loopback server (a device
// already signed in), a fresh application and storyboard, and an environment that records the
// delegate's calls to the world outside the shell.

#include <memory>
#include <string>
#include <vector>

#include "app/services/ServicesTestFixture.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppEnvironment.h"
#include "platform/app/Application.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/SceneRegistry.h"

namespace shelltest {

// One line a call: "parse", "version 3.1.2", "push {...}", "country DE", "channel de-DE", ...
struct RecordingEnvironment : AppEnvironment {
  std::vector<std::string> calls;
  // Filled in by the ShellTest constructor; null until then.
  std::shared_ptr<ZVServiceLayer> layer;
  // Kept rather than called, so a test chooses when the container becomes available, or never lets
  // it.
  ContainerAvailableHandler containerHandler;
  // Can be changed before launch to try other language preferences.
  std::vector<std::string> languages{"de-DE", "en"};

  void loadClasses() override { calls.push_back("load"); }
  void connectAppLayers() override { calls.push_back("connect"); }
  void addParseWithLaunchOptions(const platform::Value&) override { calls.push_back("parse"); }
  void addAppVersion(const std::optional<std::string>& v) override {
    // A missing value is recorded as "-", so nullopt reads "version -" and stays distinct from an
    // empty string.
    calls.push_back("version " + v.value_or("-"));
  }
  std::optional<std::string> appVersion() override { return "3.1.2"; }
  void handlePush(const platform::Value& p) override { calls.push_back("push " + p.description()); }
  void trackAppOpenedWithRemoteNotificationPayload(const platform::Value&) override {
    calls.push_back("push opened");
  }
  void setDeviceTokenFromData(const platform::Data&) override { calls.push_back("token data"); }
  std::optional<std::string> currentDeviceToken() override { return "abc"; }
  void addCountry(const std::optional<std::string>& c) override {
    calls.push_back("country " + c.value_or("-"));
  }
  void addChannelWithName(const std::optional<std::string>& c) override {
    calls.push_back("channel " + c.value_or("-"));
  }
  void startKits() override { calls.push_back("kits"); }
  platform::OptionalError setupAutoMigratingCoreDataStack() override {
    calls.push_back("store");
    return std::nullopt;
  }
  void cleanUpCoreDataStack() override { calls.push_back("store closed"); }
  void initializeAppTracker() override { calls.push_back("tracker"); }
  void trackAppLaunch() override { calls.push_back("launch hit"); }
  void trackAppLaunchFromMessengerAppList() override { calls.push_back("messenger apps list"); }
  void trackAppLaunchFromMessengerReply() override { calls.push_back("messenger reply"); }
  void setMediationLogLevel(int level) override {
    calls.push_back("mediation " + std::to_string(level));
  }
  void openContainer(const std::string& id, ContainerAvailableHandler available) override {
    calls.push_back("container " + id);
    containerHandler = std::move(available);
  }
  bool socialDidFinishLaunching(const platform::Value&) override {
    calls.push_back("social launch");
    return true;
  }
  bool socialOpenURL(const platform::URL& url, const std::string&,
                     const platform::Value&) override {
    calls.push_back("social url " + url.absoluteString());
    // Only URLs with the scheme vv123 are claimed. Any other URL is recorded too but returns
    // false, which lets a test follow the delegate's handling of unclaimed URLs.
    return url.scheme() == "vv123";
  }
  void activateApp() override { calls.push_back("activate"); }
  std::string currentCountryCode() override { return "DE"; }
  std::vector<std::string> preferredLanguages() override { return languages; }
  std::shared_ptr<ZVServiceLayer> serviceLayer() override { return layer; }
};

class ShellTest : public zvservicestest::ServicesTest {
 protected:
  // The application and the registry are shared by the whole process, so both are emptied before a
  // test adds anything. The members below are initialised before this body runs, so the delegate
  // already exists here.
  ShellTest() {
    platform::Application::resetSharedApplication();
    platform::ui::SceneRegistry::shared().clear();
    // The delegate holds the same environment object, so it sees the layer although it was created
    // before this assignment.
    environment_->layer = layer_;
    server_.on("POST", "/oauth/token", zvtest::Reply::json(zvapitest::tokenReply()));
    // The events request is answered with an empty list, so a launch gets a valid reply without
    // any items.
    server_.on("GET", "/api/v3/events", zvtest::Reply::json(zvservicestest::itemsReply({})));
  }
  ~ShellTest() override {
    // Alerts are shared as well, and one left open would still be showing in the next test. Button
    // 0 is used, without animation.
    for (auto& alert : platform::ui::AlertView::visibleAlerts())
      alert->dismissWithClickedButtonIndex(0, false);
    // Releases the fixture's hold on the delegate before the registry and application are reset.
    delegate_.reset();
    platform::ui::SceneRegistry::shared().clear();
    platform::Application::resetSharedApplication();
  }

  // Looked up on each call, because the constructor replaces the shared application and a stored
  // reference could go stale.
  platform::Application& application() { return *platform::Application::sharedApplication(); }

  // Launches the app (signed in) and lets the launch's work run out.
  void launch(const platform::Value& options = {}) {
    // The delegate must be set before launch() so that it receives the launch.
    application().setDelegate(delegate_);
    application().launch(options);
    settle();
  }

  // Declared before delegate_, because members are initialised in declaration order and the
  // delegate is constructed from this pointer.
  std::shared_ptr<RecordingEnvironment> environment_ = std::make_shared<RecordingEnvironment>();
  std::shared_ptr<AppDelegate> delegate_ = std::make_shared<AppDelegate>(environment_);
};

}  // namespace shelltest
