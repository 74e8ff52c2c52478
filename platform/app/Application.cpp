/*
 * Holds the state of the application object and leads its delegate and observers through the
 * lifecycle. A transition changes state_ under mutex_, releases the lock, calls the delegate and
 * then posts the notification, so both see the new state and may call back in. The mutex is not
 * recursive: methods that lock it themselves, delegate() among them, must be called without it.
 * Work queued for later carries a weak reference to alive_ to learn whether the object still
 * exists. Entering the background sets a deadline and a timer; a deadline without a timer is how
 * the task code recognizes that the time has run out.
 */
#include "platform/app/Application.h"

#include <algorithm>
#include <limits>

#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"

namespace platform {

namespace {

// Guards gShared.
std::mutex gSharedMutex;
std::shared_ptr<Application> gShared;

}  // namespace

std::shared_ptr<Application> Application::sharedApplication() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) gShared = std::make_shared<Application>();
  return gShared;
}

void Application::resetSharedApplication() {
  // Declared before the lock, so it is destroyed after the lock is released. If this was the last
  // reference, the old application's destructor then runs without gSharedMutex held and could
  // itself ask for the shared application. Callers still holding the old pointer keep the old
  // object.
  std::shared_ptr<Application> old;
  std::lock_guard lock(gSharedMutex);
  old = std::move(gShared);
  gShared = std::make_shared<Application>();
}

Application::Application() = default;

Application::~Application() {
  // Cancels the pending expiry; a callback that is already queued is stopped by alive_ having
  // expired.
  if (expiryTimer_) expiryTimer_->invalidate();
}

ApplicationState Application::applicationState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Application::setDelegate(std::weak_ptr<ApplicationDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// Answers a strong reference, which keeps the delegate alive for the length of the caller's call
// even if its owner lets go meanwhile. Null when none was set or it is gone.
std::shared_ptr<ApplicationDelegate> Application::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

// Call with mutex_ released: an observer that reads the application's state during the post would
// otherwise block on it.
void Application::post(const std::string& name) {
  NotificationCenter::defaultCenter().post(name, static_cast<const void*>(this));
}

bool Application::launch(const Value& launchOptions) {
  {
    std::lock_guard lock(mutex_);
    state_ = ApplicationState::Inactive;
  }
  // Stands when there is no delegate to ask. The notification goes out whatever the delegate
  // answers.
  bool result = true;
  if (auto d = delegate()) result = d->didFinishLaunching(*this, launchOptions);
  post(kApplicationDidFinishLaunchingNotification);
  return result;
}

void Application::becomeActive() {
  {
    std::lock_guard lock(mutex_);
    // Already active: neither the delegate nor the observers hear of it a second time.
    if (state_ == ApplicationState::Active) return;
    state_ = ApplicationState::Active;
  }
  if (auto d = delegate()) d->didBecomeActive(*this);
  post(kApplicationDidBecomeActiveNotification);
}

void Application::resignActive() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != ApplicationState::Active) return;
    state_ = ApplicationState::Inactive;
  }
  if (auto d = delegate()) d->willResignActive(*this);
  post(kApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
  // From Active this gives the full sequence, will-resign and then did-enter, with the state
  // passing through Inactive. From Inactive it returns at once. It takes mutex_ itself, so it has
  // to come before the lock below.
  resignActive();
  {
    std::lock_guard lock(mutex_);
    if (state_ == ApplicationState::Background) return;
    state_ = ApplicationState::Background;
    startBackgroundTimeLocked();
  }
  if (auto d = delegate()) d->didEnterBackground(*this);
  post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != ApplicationState::Background) return;
    state_ = ApplicationState::Inactive;
    // Without a deadline backgroundTimeRemaining is unlimited again, and cancelling the timer
    // keeps the tasks still open from being expired in the foreground. The state is Inactive now;
    // becomeActive is a separate step.
    backgroundDeadline_.reset();
    if (expiryTimer_) expiryTimer_->invalidate();
    expiryTimer_.reset();
  }
  if (auto d = delegate()) d->willEnterForeground(*this);
  post(kApplicationWillEnterForegroundNotification);
}

void Application::terminate() {
  {
    std::lock_guard lock(mutex_);
    if (terminated_) return;
    // Set before the delegate is called, so a terminate() from inside willTerminate returns at
    // once instead of recursing.
    terminated_ = true;
    if (expiryTimer_) expiryTimer_->invalidate();
    expiryTimer_.reset();
  }
  if (auto d = delegate()) d->willTerminate(*this);
  post(kApplicationWillTerminateNotification);
}

bool Application::isTerminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

void Application::receiveMemoryWarning() {
  if (auto d = delegate()) d->didReceiveMemoryWarning(*this);
  post(kApplicationDidReceiveMemoryWarningNotification);
}

void Application::setOpenableSchemes(std::vector<std::string> schemes) {
  // Stored in lowercase and looked up in lowercase by canOpenURL, so "MailTo" set here matches a
  // URL starting "MAILTO:".
  for (auto& scheme : schemes) scheme = asciiLowercase(scheme);
  std::lock_guard lock(mutex_);
  openableSchemes_ = std::move(schemes);
}

bool Application::canOpenURL(const URL& url) const {
  auto scheme = url.scheme();
  if (!scheme) return false;
  std::string wanted = asciiLowercase(*scheme);
  std::lock_guard lock(mutex_);
  return std::find(openableSchemes_.begin(), openableSchemes_.end(), wanted) !=
         openableSchemes_.end();
}

void Application::callDelegateOnMain(std::function<void(ApplicationDelegate&)> call) {
  // The queued closure holds a plain this, so it must see that alive_ still exists before it
  // touches any member. The delegate is looked up when the closure runs, so one set after the call
  // was queued is the one that hears it.
  std::weak_ptr<int> alive = alive_;
  dispatchMain([this, alive, call = std::move(call)] {
    if (!alive.lock()) return;
    if (auto d = delegate()) call(*d);
  });
}

bool Application::openURL(const URL& url) {
  auto bundle = Bundle::mainBundle();
  const auto ownSchemes = bundle->urlSchemes();
  const std::string scheme = asciiLowercase(url.scheme().value_or(""));
  // The empty check keeps a URL without a scheme from matching an empty entry in the bundle's
  // list.
  const bool own = std::any_of(ownSchemes.begin(), ownSchemes.end(), [&](const std::string& s) {
    return !scheme.empty() && asciiLowercase(s) == scheme;
  });
  if (own) {
    // Queued, so the caller gets true before the delegate has seen the URL, and the delegate's own
    // answer is dropped. Such URLs do not enter openedURLs_.
    callDelegateOnMain([this, url, source = bundle->bundleIdentifier()](ApplicationDelegate& d) {
      d.openURL(*this, url, source, Value());
    });
    return true;
  }
  // Asked before the lock below, since canOpenURL takes mutex_ itself. The URL is recorded even
  // when the answer is false.
  bool can = canOpenURL(url);
  std::lock_guard lock(mutex_);
  openedURLs_.push_back(url);
  return can;
}

std::vector<URL> Application::openedURLs() const {
  std::lock_guard lock(mutex_);
  return openedURLs_;
}

bool Application::handleOpenURL(const URL& url, const std::string& sourceApplication,
                                const Value& annotation) {
  // Unlike openURL, this calls the delegate directly and passes its answer on; without a delegate
  // the answer is false.
  auto d = delegate();
  return d && d->openURL(*this, url, sourceApplication, annotation);
}

BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  return beginBackgroundTask(std::string(), std::move(expirationHandler));
}

BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name,
                                                          std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  BackgroundTaskIdentifier id = nextTask_++;
  tasks_[id] = Task{name, std::move(expirationHandler)};
  // Begun after the background time ran out: it expires at once.
  if (backgroundDeadline_ && !expiryTimer_) {
    // Expiry is queued, not run here: mutex_ is held, and the caller does not have the identifier
    // yet that its handler may need to end the task.
    std::weak_ptr<int> alive = alive_;
    RunLoop::main().perform([this, alive] {
      if (alive.lock()) expireBackgroundTasks();
    });
  }
  return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::lock_guard lock(mutex_);
  // Ending kBackgroundTaskInvalid is a silent no-op, so callers can end an identifier they never
  // filled in. Ending a task twice logs the warning.
  if (tasks_.erase(identifier) == 0 && identifier != kBackgroundTaskInvalid) {
    Log::warning("endBackgroundTask: no open background task " + std::to_string(identifier));
  }
}

std::optional<BackgroundTaskIdentifier> Application::beginBackgroundTaskUnlessClosed(
    const std::string& name, std::function<void()> expirationHandler) {
  {
    std::lock_guard lock(mutex_);
    if (tasksClosed_) return std::nullopt;
    // Begun under the same lock as the close, so the two cannot cross.
    if (!backgroundDeadline_) {
      const BackgroundTaskIdentifier id = nextTask_++;
      tasks_[id] = Task{name, std::move(expirationHandler)};
      return id;
    }
  }
  // In the background: as beginBackgroundTask, unless the close came meanwhile.
  const BackgroundTaskIdentifier id = beginBackgroundTask(name, std::move(expirationHandler));
  // The lock was released between the first check and beginBackgroundTask, which locks for itself,
  // so a close may have come in between. In that case the entry is withdrawn and the caller hears
  // that nothing began.
  std::lock_guard lock(mutex_);
  if (!tasksClosed_) return id;
  tasks_.erase(id);
  return std::nullopt;
}

bool Application::closeBackgroundTasks(std::size_t open) {
  std::lock_guard lock(mutex_);
  // With open = 1 and two tasks running this answers false and changes nothing; with one running
  // it closes. Nothing here sets the flag back, and beginBackgroundTaskUnlessClosed is the method
  // that obeys it.
  if (tasks_.size() > open) return false;
  tasksClosed_ = true;
  return true;
}

std::size_t Application::openBackgroundTaskCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

double Application::backgroundTimeRemaining() const {
  std::lock_guard lock(mutex_);
  if (!backgroundDeadline_) return std::numeric_limits<double>::max();
  // With a deadline of 1180 this gives 80 at uptime 1100, and 0 rather than -20 at uptime 1200.
  return std::max(0.0, *backgroundDeadline_ - Clock::current()->uptime());
}

void Application::setBackgroundTimeAllowance(double seconds) {
  std::lock_guard lock(mutex_);
  // Read when the app next enters the background; a deadline already running keeps its length.
  allowance_ = seconds;
}

// The caller must hold mutex_. At uptime 1000 with the default allowance of 180 the deadline
// becomes 1180, and the timer is set for the same moment.
void Application::startBackgroundTimeLocked() {
  backgroundDeadline_ = Clock::current()->uptime() + allowance_;
  if (expiryTimer_) expiryTimer_->invalidate();
  std::weak_ptr<int> alive = alive_;
  expiryTimer_ = RunLoop::main().scheduleTimer(allowance_, false, [this, alive](Timer&) {
    if (!alive.lock()) return;
    {
      std::lock_guard lock(mutex_);
      // Leaves the deadline set with no timer, the mark by which beginBackgroundTask knows that a
      // new task must expire at once. The lock ends before the expiry below, which takes it again.
      expiryTimer_.reset();
    }
    expireBackgroundTasks();
  });
}

void Application::expireBackgroundTasks() {
  std::vector<std::pair<BackgroundTaskIdentifier, std::function<void()>>> handlers;
  {
    std::lock_guard lock(mutex_);
    // The app may have returned to the foreground after this run was queued; the tasks then go on
    // undisturbed.
    if (state_ != ApplicationState::Background) return;
    // The handlers are copied so that they run without the lock: a handler normally calls
    // endBackgroundTask, which needs mutex_ and erases from the map being walked here.
    for (auto& [id, task] : tasks_) handlers.emplace_back(id, task.expiration);
  }
  for (auto& [id, handler] : handlers) {
    if (handler) handler();
  }
  std::lock_guard lock(mutex_);
  // Looks again after the handlers ran. Tasks they ended are gone from the map; those still there
  // are only logged and stay open.
  for (auto& [id, handler] : handlers) {
    if (tasks_.count(id)) {
      Log::warning("Background task " + std::to_string(id) + " (" + tasks_[id].name +
                   ") was not ended before the background time ran out");
    }
  }
}

std::int64_t Application::applicationIconBadgeNumber() const {
  std::lock_guard lock(mutex_);
  return badge_;
}

void Application::setApplicationIconBadgeNumber(std::int64_t number) {
  std::lock_guard lock(mutex_);
  badge_ = number;
}

bool Application::isStatusBarHidden() const {
  std::lock_guard lock(mutex_);
  return statusBarHidden_;
}

void Application::setStatusBarHidden(bool hidden, StatusBarAnimation animation) {
  std::lock_guard lock(mutex_);
  statusBarHidden_ = hidden;
  statusBarAnimation_ = animation;
}

StatusBarAnimation Application::lastStatusBarAnimation() const {
  std::lock_guard lock(mutex_);
  return statusBarAnimation_;
}

StatusBarStyle Application::statusBarStyle() const {
  std::lock_guard lock(mutex_);
  return statusBarStyle_;
}

void Application::setStatusBarStyle(StatusBarStyle style) {
  std::lock_guard lock(mutex_);
  statusBarStyle_ = style;
}

InterfaceOrientation Application::statusBarOrientation() const {
  std::lock_guard lock(mutex_);
  return statusBarOrientation_;
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
  {
    std::lock_guard lock(mutex_);
    statusBarOrientation_ = orientation;
  }
  // The lock ends before the post, so an observer can read the new orientation.
  post(kApplicationDidChangeStatusBarOrientationNotification);
}

bool Application::isNetworkActivityIndicatorVisible() const {
  std::lock_guard lock(mutex_);
  return networkIndicator_;
}

void Application::setNetworkActivityIndicatorVisible(bool visible) {
  std::lock_guard lock(mutex_);
  networkIndicator_ = visible;
}

void Application::setPushHost(std::shared_ptr<PushHost> host) {
  std::lock_guard lock(mutex_);
  pushHost_ = std::move(host);
}

void Application::registerForRemoteNotifications() {
  std::shared_ptr<PushHost> host;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the host is called without the lock and stays alive through the call,
    // even if setPushHost replaces it meanwhile.
    host = pushHost_;
  }
  std::weak_ptr<int> alive = alive_;
  // The host may answer on any thread, so the result moves to the main queue before state or
  // delegate is touched. The flag is set first, so a delegate that asks
  // isRegisteredForRemoteNotifications gets the new answer; a later failure turns it back to
  // false.
  auto deliver = [this, alive](Result<Data> result) {
    dispatchMain([this, alive, result = std::move(result)] {
      if (!alive.lock()) return;
      {
        std::lock_guard lock(mutex_);
        registeredForRemote_ = result.ok();
      }
      auto d = delegate();
      if (!d) return;
      if (result) {
        d->didRegisterForRemoteNotifications(*this, result.value());
      } else {
        d->didFailToRegisterForRemoteNotifications(*this, result.error());
      }
    });
  };
  if (!host) {
    // Takes the same path as a host's answer, so this failure too reaches the delegate through the
    // main queue and not inside this call.
    deliver(Error::withDescription(kCocoaErrorDomain, 3010,
                                   "remote notifications are not supported without a push host"));
    return;
  }
  host->registerDevice(std::move(deliver));
}

bool Application::isRegisteredForRemoteNotifications() const {
  std::lock_guard lock(mutex_);
  return registeredForRemote_;
}

void Application::registerUserNotificationSettings(Value settings) {
  {
    std::lock_guard lock(mutex_);
    // Stored at once, so currentUserNotificationSettings already answers the new value before the
    // delegate hears of it.
    notificationSettings_ = settings;
  }
  // The user grants what was asked for.
  callDelegateOnMain([this, settings = std::move(settings)](ApplicationDelegate& d) {
    d.didRegisterUserNotificationSettings(*this, settings);
  });
}

Value Application::currentUserNotificationSettings() const {
  std::lock_guard lock(mutex_);
  return notificationSettings_;
}

void Application::receiveRemoteNotification(const Value& userInfo) {
  if (auto d = delegate()) d->didReceiveRemoteNotification(*this, userInfo);
}

void Application::receiveRemoteNotification(const Value& userInfo,
                                            Completion<BackgroundFetchResult> completion) {
  // Whoever takes the completion must run it: the delegate when there is one, otherwise the branch
  // below, so that the sender is not left waiting.
  if (auto d = delegate()) {
    d->didReceiveRemoteNotification(*this, userInfo, std::move(completion));
  } else {
    completion(BackgroundFetchResult::NoData);
  }
}

void Application::performShortcutItem(const Value& shortcutItem,
                                      std::function<void(bool)> completion) {
  // Calling an empty std::function throws, and both the delegate's default method and the branch
  // below call it unchecked, so an empty one is replaced by one that does nothing.
  if (!completion) completion = [](bool) {};
  if (auto d = delegate()) {
    d->performActionForShortcutItem(*this, shortcutItem, std::move(completion));
  } else {
    completion(false);
  }
}

}  // namespace platform
