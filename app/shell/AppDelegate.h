#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/sharing/MessangerShareManager.h"
#include "app/shell/AppContainer.h"
#include "app/shell/AppEnvironment.h"
#include "platform/app/Application.h"
#include "platform/ui/Window.h"

class ZVBaseTabBarController;

// The application's delegate. Launch starts the push backend, handles a push that launched the
// app, starts the kits, opens the store, starts usage tracking, opens the tag-manager container
// and makes the tab bar the window's root. It routes opened URLs, quick actions and pushes to
// the tab bar, refreshes the collections when the app becomes active, and clears the temporary
// folder and closes the store at termination. When the container arrives it registers the
// app's macros and applies the remote settings. Main thread only, except containerAvailable.
class AppDelegate : public platform::ApplicationDelegate,
                    public MessangerShareManagerObserver,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr const char* kContainerId = "TAG-P4XRWZ";
  static constexpr int kMediationLogLevel = 50;
  static constexpr const char* kPushLinkKey = "link";
  static constexpr const char* kPushCollectionIDKey = "collection_id";
  static constexpr const char* kChannelFromLanguageKey = "channel_from_language";
  static constexpr const char* kRateIsTurnedOffKey = "rate_is_turned_off";
  static constexpr const char* kDefaultChannel = "default_language";

  explicit AppDelegate(std::shared_ptr<AppEnvironment> environment = AppEnvironment::standard());
  ~AppDelegate() override;

  // The window the platform supplies before launch; launch makes the tab bar its root.
  const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
  void setWindow(std::shared_ptr<platform::ui::Window> window) { window_ = std::move(window); }
  std::shared_ptr<ZVBaseTabBarController> tabBarController() const {
    return tabBarController_.lock();
  }
  const std::optional<platform::Value>& launchedShortcutItem() const {
    return launchedShortcutItem_;
  }
  std::shared_ptr<AppContainer> container() const { return container_; }
  const platform::Value& launchOptions() const { return launchOptions_; }
  const std::optional<platform::URL>& urlToProcess() const { return urlToProcess_; }
  // Why the store could not be opened at launch (the app runs on without it).
  const platform::OptionalError& storeError() const { return storeError_; }

  // Platform callbacks.
  bool didFinishLaunching(platform::Application& application,
                          const platform::Value& launchOptions) override;
  void didBecomeActive(platform::Application& application) override;
  void willTerminate(platform::Application& application) override;
  bool openURL(platform::Application& application, const platform::URL& url,
               const std::string& sourceApplication, const platform::Value& annotation) override;
  // Offers the URL to the social SDK, then always to the tab bar; true when either took it.
  bool processURLFromApplication(platform::Application& application, const platform::URL& url,
                                 const std::string& sourceApplication,
                                 const platform::Value& annotation);
  void performActionForShortcutItem(platform::Application& application,
                                    const platform::Value& shortcutItem,
                                    std::function<void(bool)> completion) override;
  void didRegisterUserNotificationSettings(platform::Application& application,
                                           const platform::Value& settings) override;
  void didRegisterForRemoteNotifications(platform::Application& application,
                                         const platform::Data& deviceToken) override;
  void didFailToRegisterForRemoteNotifications(platform::Application&,
                                               const platform::Error&) override {}
  void didReceiveRemoteNotification(platform::Application& application,
                                    const platform::Value& userInfo) override;
  void didReceiveRemoteNotification(
      platform::Application& application, const platform::Value& userInfo,
      platform::Completion<platform::BackgroundFetchResult> completion) override;

  // The container opener's notifier: may be called on any thread; continues on the main queue.
  void containerAvailable(std::shared_ptr<AppContainer> container);

  // MessangerShareManagerObserver.
  void didHandleOpenFromComposer(const platform::Notification& notification) override;
  void didHandleReply(const platform::Notification& notification) override;

  // A push payload: a "link" (a URL string) is opened on the main queue; a "collection_id" (a
  // positive integer) opens that collection. Values of any other type are logged and ignored.
  void checkNotification(const platform::Value& payload);
  void grabConfigurationFromTAGContainer();

 private:
  std::shared_ptr<AppEnvironment> environment_;
  std::shared_ptr<platform::ui::Window> window_;
  std::weak_ptr<ZVBaseTabBarController> tabBarController_;
  std::optional<platform::Value> launchedShortcutItem_;
  std::shared_ptr<AppContainer> container_;
  platform::Value launchOptions_;
  std::optional<platform::URL> urlToProcess_;
  platform::OptionalError storeError_;
};
