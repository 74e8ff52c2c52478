#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace platform {

class Application;
class Timer;

enum class ApplicationState { Active, Inactive, Background };
enum class InterfaceOrientation {
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeRight = 3,
  LandscapeLeft = 4,
};
enum class StatusBarAnimation { None = 0, Fade = 1, Slide = 2 };

// How the status bar draws: dark text for light screens, or light text for dark ones.
enum class StatusBarStyle { Default = 0, LightContent = 1 };

inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// Launch option keys.
inline constexpr const char* kApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* kApplicationLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* kApplicationLaunchOptionsShortcutItemKey =
    "UIApplicationLaunchOptionsShortcutItemKey";

// What a push handled in the background fetched, for the fetch completion.
enum class BackgroundFetchResult { NewData = 0, NoData = 1, Failed = 2 };

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

// The app delegate. Every method runs on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(Application&, const Value& launchOptions) { return true; }
  virtual void didBecomeActive(Application&) {}
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual void didReceiveMemoryWarning(Application&) {}
  virtual bool openURL(Application&, const URL& url, const std::string& sourceApplication,
                       const Value& annotation) {
    return false;
  }
  // The user's answer to a notification settings request (what registerUserNotificationSettings
  // asked for), on the main queue.
  virtual void didRegisterUserNotificationSettings(Application&, const Value& settings) {}
  virtual void didRegisterForRemoteNotifications(Application&, const Data& deviceToken) {}
  virtual void didFailToRegisterForRemoteNotifications(Application&, const Error& error) {}
  virtual void didReceiveRemoteNotification(Application&, const Value& userInfo) {}
  // A push the app may fetch data for; the completion must be called once. By default the older
  // entry above takes it and nothing was fetched.
  virtual void didReceiveRemoteNotification(Application& application, const Value& userInfo,
                                            Completion<BackgroundFetchResult> completion) {
    didReceiveRemoteNotification(application, userInfo);
    completion(BackgroundFetchResult::NoData);
  }
  virtual void performActionForShortcutItem(Application&, const Value& shortcutItem,
                                            std::function<void(bool)> completion) {
    completion(false);
  }
};

// Where device tokens for remote notifications come from. The completion may run on any thread.
class PushHost {
 public:
  virtual ~PushHost() = default;
  virtual void registerDevice(std::function<void(Result<Data>)> completion) = 0;
};

// The shared application object: state and lifecycle, URL opening, background tasks, badge,
// status bar and remote-notification registration.
//
// The lifecycle methods (launch, becomeActive, ...) are what the system would do; the cli and
// tests call them on the main thread. Each one calls the delegate, then posts the matching
// notification on the default center with the application as object. Other methods may be
// called from any thread.
class Application {
 public:
  static std::shared_ptr<Application> sharedApplication();
  // Replaces the shared application with a fresh one (tests).
  static void resetSharedApplication();

  Application();
  ~Application();

  ApplicationState applicationState() const;
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);
  std::shared_ptr<ApplicationDelegate> delegate() const;

  // Inactive: didFinishLaunching with the options, its notification; answers the delegate's
  // answer. Does not activate: call becomeActive() next.
  bool launch(const Value& launchOptions = {});
  void becomeActive();     // Inactive -> Active
  void resignActive();     // Active -> Inactive
  void enterBackground();  // (resigns first when active) -> Background; background time starts
  void enterForeground();  // Background -> Inactive
  // The orderly end: willTerminate and its notification, once; later calls do nothing. Code that
  // wants the app to end calls this (never exit()), and the host ends its run once
  // isTerminated() holds.
  void terminate();
  bool isTerminated() const;
  void receiveMemoryWarning();

  // Schemes other apps answer to; empty by default, so nothing opens.
  void setOpenableSchemes(std::vector<std::string> schemes);
  bool canOpenURL(const URL& url) const;
  // A URL in one of the bundle's own schemes comes back to the delegate's openURL on the main
  // queue (from the bundle's identifier) and answers true; any other is recorded for the outside
  // and answers whether an app takes its scheme.
  bool openURL(const URL& url);
  std::vector<URL> openedURLs() const;
  // Another app opens this one with the URL: the delegate's openURL answers.
  bool handleOpenURL(const URL& url, const std::string& sourceApplication = {},
                     const Value& annotation = {});

  // Background tasks. The expiration handler runs on the main thread when the background time
  // runs out while the task is still open. kBackgroundTaskInvalid is never returned.
  BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler = {});
  BackgroundTaskIdentifier beginBackgroundTask(const std::string& name,
                                               std::function<void()> expirationHandler);
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  std::size_t openBackgroundTaskCount() const;
  // The same as beginBackgroundTask while background tasks may begin; none once they were closed.
  // Work that must be waited for to be worth starting (an upload) starts only with one.
  std::optional<BackgroundTaskIdentifier> beginBackgroundTaskUnlessClosed(
      const std::string& name, std::function<void()> expirationHandler);
  // Closes background tasks for good when at most `open` are open, in one step with the count:
  // none begins afterwards (beginBackgroundTaskUnlessClosed), so the end of a run that found its
  // work done cannot be overtaken by work that starts after it looked. False (nothing closed)
  // while more are open.
  bool closeBackgroundTasks(std::size_t open);
  // Seconds left in the background (on the Clock); the largest double when not in background.
  double backgroundTimeRemaining() const;
  // How long the app may run in the background (default 180 s).
  void setBackgroundTimeAllowance(double seconds);

  std::int64_t applicationIconBadgeNumber() const;
  void setApplicationIconBadgeNumber(std::int64_t number);
  bool isStatusBarHidden() const;
  void setStatusBarHidden(bool hidden,
                          StatusBarAnimation animation = StatusBarAnimation::None);
  // The animation of the last change of the status bar.
  StatusBarAnimation lastStatusBarAnimation() const;
  StatusBarStyle statusBarStyle() const;
  void setStatusBarStyle(StatusBarStyle style);
  // Portrait unless the host (or a test) turns the device; a change posts
  // kApplicationDidChangeStatusBarOrientationNotification.
  InterfaceOrientation statusBarOrientation() const;
  void setStatusBarOrientation(InterfaceOrientation orientation);
  bool isNetworkActivityIndicatorVisible() const;
  void setNetworkActivityIndicatorVisible(bool visible);

  // Remote notifications: the push host supplies the token, which reaches the delegate on the
  // main queue; without a host registration fails (kCocoaErrorDomain 3010).
  void setPushHost(std::shared_ptr<PushHost> host);
  void registerForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const;
  // Keeps the settings; the delegate hears didRegisterUserNotificationSettings on the main queue.
  void registerUserNotificationSettings(Value settings);
  Value currentUserNotificationSettings() const;
  // A remote notification arrives: the delegate gets it.
  void receiveRemoteNotification(const Value& userInfo);
  // A remote notification with a fetch completion arrives (without a delegate the completion
  // hears NoData).
  void receiveRemoteNotification(const Value& userInfo,
                                 Completion<BackgroundFetchResult> completion);
  // A home-screen quick action is chosen: the delegate gets it and answers through the
  // completion (false without a delegate).
  void performShortcutItem(const Value& shortcutItem, std::function<void(bool)> completion);

 private:
  struct Task {
    std::string name;
    std::function<void()> expiration;
  };
  void post(const std::string& name);
  // Runs the call with the delegate on the main queue, unless the application is gone by then.
  void callDelegateOnMain(std::function<void(ApplicationDelegate&)> call);
  void startBackgroundTimeLocked();
  void expireBackgroundTasks();

  // Guards the state below.
  mutable std::mutex mutex_;
  ApplicationState state_ = ApplicationState::Inactive;
  bool terminated_ = false;
  std::weak_ptr<ApplicationDelegate> delegate_;
  std::vector<std::string> openableSchemes_;
  std::vector<URL> openedURLs_;
  std::map<BackgroundTaskIdentifier, Task> tasks_;
  BackgroundTaskIdentifier nextTask_ = 1;
  bool tasksClosed_ = false;
  double allowance_ = 180;
  std::optional<double> backgroundDeadline_;  // Clock uptime
  std::shared_ptr<Timer> expiryTimer_;
  std::int64_t badge_ = 0;
  bool statusBarHidden_ = false;
  StatusBarAnimation statusBarAnimation_ = StatusBarAnimation::None;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
  bool networkIndicator_ = false;
  std::shared_ptr<PushHost> pushHost_;
  bool registeredForRemote_ = false;
  Value notificationSettings_;
  // Expires with the object, so late completions and timers can tell it is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform
