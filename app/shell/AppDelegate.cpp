/*
 * Turns the platform's application callbacks into calls on the environment's services and on the
 * tab bar. Launch builds what the later callbacks use: it runs the start-up steps in a fixed
 * order, installs the tab bar in the window, and only then starts listening for messenger events.
 * A quick action that launched the app is parked until the app becomes active. The container
 * arrives separately, hops to the main queue and is then read for settings. The tab bar is held
 * weakly, so its users check for null first.
 */
#include "app/shell/AppDelegate.h"

#include "app/api/ARUserInfo.h"
#include "app/api/ZVAppConfig.h"
#include "app/api/ZVAuthService.h"
#include "app/api/ZVRange.h"
#include "app/services/ZVFileManagerService.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/shell/AppScenes.h"
#include "app/shell/ShellColors.h"
#include "app/shell/ZVBaseTabBarController.h"
#include "app/tracking/CustomMacroHandler.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace {

using platform::Application;
using platform::ApplicationState;
using platform::BackgroundFetchResult;
using platform::Value;

}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<AppEnvironment> environment)
    : environment_(std::move(environment)) {}

// Observers are registered by raw pointer, so the registration must not outlive the object;
// termination removes it too, and this covers a delegate destroyed without one.
AppDelegate::~AppDelegate() { MessangerShareManager::removerObserver(this); }

bool AppDelegate::didFinishLaunching(Application& application, const Value& launchOptions) {
  if (!launchOptions.isNull()) {
    launchOptions_ = launchOptions;
    const Value& shortcut = launchOptions[platform::kApplicationLaunchOptionsShortcutItemKey];
    // Kept for didBecomeActive, because the tab bar that handles it does not exist yet.
    if (!shortcut.isNull()) launchedShortcutItem_ = shortcut;
    if (const std::string* url =
            launchOptions[platform::kApplicationLaunchOptionsURLKey].string()) {
      urlToProcess_ = platform::URL::fromString(*url);
    }
  }
  environment_->loadClasses();
  environment_->connectAppLayers();
  environment_->addParseWithLaunchOptions(launchOptions);
  environment_->addAppVersion(environment_->appVersion());
  checkNotification(launchOptions[platform::kApplicationLaunchOptionsRemoteNotificationKey]);
  environment_->startKits();
  storeError_ = environment_->setupAutoMigratingCoreDataStack();
  if (storeError_) {
    platform::Log::error("The app's store could not be opened: " +
                         storeError_->localizedDescription());
  }
  environment_->initializeAppTracker();
  environment_->trackAppLaunch();
  environment_->setMediationLogLevel(kMediationLogLevel);
  // The opener may call back on another thread and after this object has gone, so it gets a weak
  // pointer. That needs the delegate to be owned by a shared_ptr; otherwise the pointer is empty
  // and the container is dropped.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  environment_->openContainer(kContainerId, [weak](std::shared_ptr<AppContainer> container) {
    if (auto self = weak.lock()) self->containerAvailable(std::move(container));
  });
  application.setStatusBarHidden(true);

  registerAppScenes();
  auto root = ZVBaseTabBarController::rootViewController();
  root->setServiceLayer(environment_->serviceLayer());
  root->tabBar()->setTintColor(ShellColors::accentColor());
  tabBarController_ = root;
  if (!window_) window_ = std::make_shared<platform::ui::Window>();
  window_->setRootViewController(root);
  if (urlToProcess_) root->processURLFromExtension(*urlToProcess_);

  // Registered after tabBarController_ is set, so that a reply finds a tab bar to push its screen
  // on.
  MessangerShareManager::addObserver(this);
  return environment_->socialDidFinishLaunching(launchOptions);
}

void AppDelegate::didBecomeActive(Application& application) {
  auto services = environment_->serviceLayer();
  if (services->authService()->userInfo()->authorized() != ARUserInfo::kNone) {
    services->ringtonesCollectionEntityService()->updateCollectionsIfNeeded();
  }
  application.setApplicationIconBadgeNumber(0);
  environment_->activateApp();
  if (launchedShortcutItem_) {
    if (auto root = tabBarController()) root->handleShortcutItem(*launchedShortcutItem_);
    launchedShortcutItem_.reset();
  }
}

void AppDelegate::willTerminate(Application&) {
  MessangerShareManager::removerObserver(this);
  environment_->serviceLayer()->fileManagerService()->clearTempFolder();
  environment_->cleanUpCoreDataStack();
}

bool AppDelegate::openURL(Application& application, const platform::URL& url,
                          const std::string& sourceApplication, const Value& annotation) {
  return processURLFromApplication(application, url, sourceApplication, annotation);
}

bool AppDelegate::processURLFromApplication(Application&, const platform::URL& url,
                                            const std::string& sourceApplication,
                                            const Value& annotation) {
  bool handled = environment_->socialOpenURL(url, sourceApplication, annotation);
  // Replies and openings from the messenger reach the share manager, which tells its observers.
  if (MessangerShareManager::canOpenURL(url, sourceApplication)) {
    // openURL stands left of the || so that it runs even when the social SDK has already taken the
    // URL; the other way round it would be skipped.
    handled = MessangerShareManager::openURL(url, sourceApplication) || handled;
  }
  auto root = tabBarController();
  // Worked out before the return for the same reason: inside the || a handled URL would not reach
  // the tab bar.
  const bool routed = root && root->processURL(url);
  return handled || routed;
}

void AppDelegate::performActionForShortcutItem(Application&, const Value& shortcutItem,
                                               std::function<void(bool)> completion) {
  auto root = tabBarController();
  const bool handled = root && root->handleShortcutItem(shortcutItem);
  if (completion) completion(handled);
}

void AppDelegate::didRegisterUserNotificationSettings(Application& application, const Value&) {
  application.registerForRemoteNotifications();
}

void AppDelegate::didRegisterForRemoteNotifications(Application&,
                                                    const platform::Data& deviceToken) {
  // The environment must have the raw token first, since the next line reads it back through
  // currentDeviceToken().
  environment_->setDeviceTokenFromData(deviceToken);
  environment_->serviceLayer()->authService()->storeDeviceToken(environment_->currentDeviceToken());
}

void AppDelegate::didReceiveRemoteNotification(Application& application, const Value& userInfo) {
  const ApplicationState state = application.applicationState();
  if (state == ApplicationState::Inactive) {
    environment_->trackAppOpenedWithRemoteNotificationPayload(userInfo);
  }
  // An active app does not follow the link or collection here; the push goes to handlePush only.
  if (state != ApplicationState::Active) checkNotification(userInfo);
  environment_->handlePush(userInfo);
}

// Unlike the overload above, follows the payload in every state, the active one included. The
// completion is called once on each path: at once when inactive or active, after the collections
// fetch when in the background.
void AppDelegate::didReceiveRemoteNotification(
    Application& application, const Value& userInfo,
    platform::Completion<BackgroundFetchResult> completion) {
  checkNotification(userInfo);
  environment_->handlePush(userInfo);
  switch (application.applicationState()) {
    case ApplicationState::Inactive:
      environment_->trackAppOpenedWithRemoteNotificationPayload(userInfo);
      completion(BackgroundFetchResult::NewData);
      return;
    case ApplicationState::Active:
      completion(BackgroundFetchResult::NewData);
      return;
    case ApplicationState::Background:
      break;
  }
  // The expiration handler and the fetch's completion share the task: whichever comes first
  // ends it; the fetch handler hears only the completion.
  auto task =
      std::make_shared<platform::BackgroundTaskIdentifier>(platform::kBackgroundTaskInvalid);
  // The application outlives its background tasks.
  Application* app = &application;
  // The identifier is shared through a pointer because this closure is copied before
  // beginBackgroundTask has returned a value. Resetting it to invalid makes the second caller
  // return early, so the task is ended once.
  auto endTask = [app, task] {
    if (*task == platform::kBackgroundTaskInvalid) return;
    app->endBackgroundTask(*task);
    *task = platform::kBackgroundTaskInvalid;
  };
  *task = application.beginBackgroundTask(endTask);
  // The fetch may finish after the allowance has run out; endTask then does nothing and the
  // completion is still called.
  environment_->serviceLayer()->ringtonesCollectionEntityService()->obtainEventsWithRange(
      ZVRange{0, ZVBaseTabBarController::kCollectionsFetchLength},
      [endTask, completion = std::move(completion).share()](const platform::OptionalError&) {
        endTask();
        completion(BackgroundFetchResult::NewData);
      });
}

// Treats the two keys independently, so one payload can open both a link and a collection, and a
// bad value under one does not stop the other.
void AppDelegate::checkNotification(const Value& payload) {
  if (!payload.isMap()) return;
  if (const Value* link = payload.asMap()->find(kPushLinkKey)) {
    const std::string* text = link->string();
    auto url = text ? platform::URL::fromString(*text) : std::nullopt;
    if (url && url->scheme()) {
      platform::DispatchQueue::main()->async(
          [url = *url] { Application::sharedApplication()->openURL(url); });
    } else {
      platform::Log::error("A push's \"link\" is not a URL: " + link->description());
    }
  }
  if (const Value* collection = payload.asMap()->find(kPushCollectionIDKey)) {
    // The type test comes first because integer() is dereferenced: the text "42" stops there, and
    // 0 or -3 stops at the second test.
    if (collection->isInteger() && *collection->integer() > 0) {
      if (auto root = tabBarController()) root->openCollectionByID(collection->integer());
    } else {
      platform::Log::error("A push's \"collection_id\" is not a positive integer: " +
                           collection->description());
    }
  }
}

void AppDelegate::containerAvailable(std::shared_ptr<AppContainer> container) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The container is held strongly so that it survives the hop, the delegate weakly so that the
  // queued block does not prolong its life.
  platform::DispatchQueue::main()->async([weak, container] {
    auto self = weak.lock();
    if (!self) return;
    self->container_ = container;
    self->grabConfigurationFromTAGContainer();
  });
}

void AppDelegate::grabConfigurationFromTAGContainer() {
  if (!container_) return;
  // One handler answers both macros. It is registered before stringForKey is called, so that
  // settings whose values depend on these macros can be evaluated.
  auto handler = std::make_shared<CustomMacroHandler>();
  container_->registerFunctionCallMacroHandler(handler, CustomMacroHandler::kGetCountryMacro);
  container_->registerFunctionCallMacroHandler(handler, CustomMacroHandler::kAppVersionMacro);
  environment_->addCountry(environment_->currentCountryCode());
  std::optional<std::string> channel = kDefaultChannel;
  if (containerBooleanValue(container_->stringForKey(kChannelFromLanguageKey))) {
    auto languages = environment_->preferredLanguages();
    // With no preferred language the channel becomes nullopt, not the default one; with "de-DE"
    // first in the list it is "de-DE".
    channel = languages.empty() ? std::nullopt : std::optional<std::string>(languages.front());
  }
  environment_->addChannelWithName(channel);
  auto config = environment_->serviceLayer()->applicationConfig();
  // The newer version is offered on screen only: with nothing shown, the store is not asked.
  if (window_ && window_->isVisible()) config->checkNewestVersion();
  config->setIsRateAlertDisabled(
      containerBooleanValue(container_->stringForKey(kRateIsTurnedOffKey)));
}

void AppDelegate::didHandleOpenFromComposer(const platform::Notification&) {
  environment_->trackAppLaunchFromMessengerAppList();
}

void AppDelegate::didHandleReply(const platform::Notification& notification) {
  environment_->trackAppLaunchFromMessengerReply();
  auto metadata = msm_replyMetadata(notification);
  if (!metadata) return;
  auto ringtoneID = MessangerShareManager::ringtoneIDFromReplyMetadata(*metadata);
  auto root = tabBarController();
  if (!ringtoneID || !root) return;
  if (auto navigation = root->myRingtonesNavigationController()) {
    root->pushFromRoot(navigation, AppScenes::kGiffRingtone, "ringtoneID", *ringtoneID);
  }
}
