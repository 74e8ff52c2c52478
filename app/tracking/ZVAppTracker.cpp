/*
 * Turns what happens in the app into hits on the current ZVAnalyticsChannel, app events on
 * VVSDKAppEvents, or both, depending on the operation. Screen views and events reach the channel
 * through sendScreenView() and sendEvent(), which fetch it anew through analytics().
 * initializeAppTracker() has to run before hits can reach a tracker. Names are sent verbatim, and
 * the tests compare them exactly.
 */
#include "app/tracking/ZVAppTracker.h"

#include <cassert>

#include "app/tracking/ZVAnalyticsChannel.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/social/VVSDKAppEvents.h"

using platform::ValueMap;
using platform::VVSDKAppEvents;

namespace {

// Looked up on each call instead of cached, so hits follow a later setCurrent(). The thread check
// is an assert and is gone in builds with NDEBUG.
std::shared_ptr<ZVAnalyticsChannel> analytics() {
  assert(platform::RunLoop::isMainThread() && "app tracking runs on the main thread");
  return ZVAnalyticsChannel::current();
}

void logEvent(const std::string& name, const std::optional<ValueMap>& parameters) {
  if (parameters) {
    VVSDKAppEvents::logEvent(name, *parameters);
  } else {
    VVSDKAppEvents::logEvent(name);
  }
}

}  // namespace

// The screen name is state of the tracker, not of one hit. Clearing it afterwards keeps it off
// later events: the event in trackCollectionRingtonesView() goes out without "Collections".
void ZVAppTracker::sendScreenView(const std::string& name) {
  analytics()->setScreenName(name);
  analytics()->sendScreenView();
  analytics()->setScreenName(std::nullopt);
}

void ZVAppTracker::sendEvent(const std::string& category, const std::string& action,
                             const std::optional<std::string>& label) {
  analytics()->sendEvent(category, action, label);
}

// The order matters: trackDeviceModel() sets its flag even if no tracker took the hit, so running
// it first would lose the device model for good.
void ZVAppTracker::initializeAppTracker() {
  addAnalytics();
  trackDeviceModel();
}

void ZVAppTracker::addAnalytics() {
  // One channel is held for all three calls, so the whole set-up lands on the same one.
  auto channel = analytics();
  channel->setTrackUncaughtExceptions(true);
  channel->setDispatchInterval(kDispatchInterval);
  channel->trackerWithTrackingId(kTrackingId);
}

void ZVAppTracker::trackAppLaunch() { sendEvent("App Action", "app_launched", "App Lauched"); }

void ZVAppTracker::trackDeviceModel() {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  // The stored flag limits this hit to once for as long as the user defaults last, not once per
  // launch.
  if (defaults->boolForKey(kDeviceModelTrackedKey)) return;
  sendEvent("Device Model", "device_model", platform::DeviceFacts::shared().machine());
  // Records that the event was handed to the channel, not that it was delivered.
  defaults->setBool(true, kDeviceModelTrackedKey);
  defaults->synchronize();
}

void ZVAppTracker::trackAddingRingtoneAttempt() { sendScreenView("Add Ringtone"); }

// The click goes to app events alone, while the success and failure that may follow go to the
// analytics channel alone.
void ZVAppTracker::trackSendToMessengerClick() {
  VVSDKAppEvents::logEvent("press_Share ringtone", {{"method", "vv_messenger"}});
}

void ZVAppTracker::trackSendToMessengerSuccess() {
  sendEvent("share_ringtone", "vv_messenger", "success");
}

void ZVAppTracker::trackSendToMessengerFail() { sendEvent("errors", "share_ringtone", "vvm"); }

void ZVAppTracker::trackAppLaunchFromMessengerAppList() {
  sendEvent("app_launch", "vv_messenger", "apps_list");
  VVSDKAppEvents::logEvent("App_Launch", {{"method", "vvm_apps_list"}});
}

void ZVAppTracker::trackAppLaunchFromMessengerReply() {
  sendEvent("app_launch", "vv_messenger", "reply");
  VVSDKAppEvents::logEvent("App_Launch", {{"method", "vvm_reply"}});
}

void ZVAppTracker::trackUploadingRingtoneFailWithReason(const std::optional<std::string>& reason) {
  // A missing reason suppresses the event altogether; an empty one is still sent, as an empty
  // label.
  if (!reason) return;
  sendEvent("Upload User Ringtone", "upload_user_ringtone", *reason);
}

void ZVAppTracker::trackLoginView() {
  VVSDKAppEvents::logEvent("LoginPage_view");
  sendScreenView("Login View");
}

// Method 1 logs "Login_attempted" with method "email" and shows the screen
// "Login_attempted_email". An unknown method such as 7 is still tracked: the app event has no
// parameters and the screen is "Login_attempted_(null)".
void ZVAppTracker::trackLoginAttemptWithMethod(std::uint64_t method) {
  auto parameters = getParametersForLoginMethod(method);
  logEvent("Login_attempted", parameters);
  // Without parameters the format is filled with nothing, as a nil argument would be.
  const platform::Value* name = parameters ? parameters->find("method") : nullptr;
  // The name points into parameters, so that map must stay alive and unchanged up to here.
  sendScreenView("Login_attempted_" + (name ? name->stringOr("") : std::string("(null)")));
}

void ZVAppTracker::trackLoginSuccessWithMethod(std::uint64_t method) {
  logEvent("Success_login", getParametersForLoginMethod(method));
}

void ZVAppTracker::trackCreateRingtoneClick() {
  sendEvent("UIAction", "button_press", "Create Ringtone");
  VVSDKAppEvents::logEvent("Create_ringtone_press");
}

// Success is a screen view and failure an event on the analytics channel; in app events both share
// one name and differ in "result".
void ZVAppTracker::trackSuccessRingtoneCreation() {
  sendScreenView("Trimmer_Done");
  VVSDKAppEvents::logEvent("Ringtone_creation", {{"result", "success"}});
}

void ZVAppTracker::trackFailedRingtoneCreation() {
  sendEvent("App Action", "trimming", "Trimming Failed");
  VVSDKAppEvents::logEvent("Ringtone_creation", {{"result", "failed"}});
}

void ZVAppTracker::trackInstructionsView() {
  sendScreenView("Instructions View");
  VVSDKAppEvents::logEvent("Instrructions view");
}

void ZVAppTracker::trackOpenZorvikWeb() {
  sendEvent("UIAction", "button_press", std::string("Open ") + kZorvikWebHost);
}

// Uses the same event name as trackSendToMessengerClick(); only the missing "method" parameter
// tells the two apart.
void ZVAppTracker::trackShareRingtone() { VVSDKAppEvents::logEvent("press_Share ringtone"); }

void ZVAppTracker::trackCollectionsView() { sendScreenView("Events"); }

void ZVAppTracker::trackCollectionRingtonesView() {
  sendScreenView("Collections");
  sendEvent("Events", "View", std::nullopt);
}

void ZVAppTracker::trackForgotPasswordClick() { sendEvent("Login", "Forgot password", "Press"); }

void ZVAppTracker::trackForgotPasswordSubmit() { sendEvent("Login", "Forgot password", "Submit"); }

void ZVAppTracker::trackWallpapersCategoriesView() {
  sendScreenView("Category_screen");
  sendEvent("ui_action", "button_press", "Tabbar_Wallpapers");
}

// The category name is sent as the action and the label tells the step: for "Cats", no label is
// the list, "wallpaper_view" one picture and "wallpaper_set" a download.
void ZVAppTracker::trackWallpapersViewForCategoryName(const std::string& name) {
  sendScreenView("List_screen");
  sendEvent("Wallpapers", name, std::nullopt);
}

void ZVAppTracker::trackWallpaperViewForCategoryName(const std::string& name) {
  sendScreenView("Wallpaper_screen");
  sendEvent("Wallpapers", name, "wallpaper_view");
}

void ZVAppTracker::trackWallpaperDownloadForCategory(const std::string& name) {
  sendEvent("Wallpapers", name, "wallpaper_set");
}

void ZVAppTracker::trackWallpaperDislike() { sendEvent("ui_action", "button_press", "Dislike"); }

// The method number is the index into the table: 0 gives "vavezazi", 3 gives "skip", and 4 or more
// gives nullopt. The order must therefore match the login method constants. The number is
// unsigned, so a converted negative also fails the upper bound check.
std::optional<ValueMap> ZVAppTracker::getParametersForLoginMethod(std::uint64_t method) {
  static const char* const kMethods[] = {"vavezazi", "email", "new_email", "skip"};
  if (method >= std::size(kMethods)) return std::nullopt;
  return ValueMap{{"method", kMethods[method]}};
}
