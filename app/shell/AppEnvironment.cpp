/*
 * Passes the application delegate's requests on to the push helper, the kits, the store, usage
 * tracking, the ad mediation and the platform. The object holds no data of its own; the lasting
 * state lives in the shared services behind it, so one instance can serve every caller. Values are
 * adapted only where the two sides differ, as with an empty version or a bare push payload. At
 * launch the order matters: class loads and layer connections come before the calls that depend on
 * them.
 */
#include "app/shell/AppEnvironment.h"

#include "app/ads/ZVAppAds.h"
#include "app/api/ARSessionManager.h"
#include "app/editor/screen/ZVAppEditorTracking.h"
#include "app/services/ZVServiceLayer.h"
#include "app/sharing/ZVAppServiceNeighbours.h"
#include "app/shell/TagManagerContainer.h"
#include "app/store/ZVStoreModel.h"
#include "app/tracking/ParseUtil.h"
#include "app/tracking/ZVANLChannel.h"
#include "app/tracking/ZVAppTracker.h"
#include "kits/core/Dazudi.h"
#include "kits/crash/Vovudivirez.h"
#include "kits/tally/Tally.h"
#include "platform/app/Application.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/home/Sandbox.h"
#include "platform/mediation/MPLogging.h"
#include "platform/net/URLSessionClasses.h"
#include "platform/push/PushBackend.h"
#include "platform/social/VVSDKAppEvents.h"
#include "platform/ui/AlertView.h"
#include "toolbox/fetcher/TBXSessionFetcher.h"
#include "toolbox/fetcher/TBXSessionUploadFetcher.h"

std::shared_ptr<AppEnvironment> AppEnvironment::standard() {
  // Built on the first call and kept for the life of the process. Initialising a local static is
  // thread-safe in C++, so two early callers still share one instance.
  static const auto environment = std::make_shared<AppEnvironment>();
  return environment;
}

void AppEnvironment::loadClasses() {
  TBXSessionFetcher::load();
  TBXSessionUploadFetcher::load();
}

void AppEnvironment::connectAppLayers() {
  ZVAppServiceNeighbours::install();
  ZVAppEditorTracking::install();
  ZVANLChannel::install();
  ZVAppAds::install();
}

void AppEnvironment::addParseWithLaunchOptions(const platform::Value& launchOptions) {
  ParseUtil::addParseWithLaunchOptions(launchOptions);
}

void AppEnvironment::addAppVersion(const std::optional<std::string>& version) {
  ParseUtil::addAppVersion(version);
}

std::optional<std::string> AppEnvironment::appVersion() {
  // The session manager marks an unknown version with an empty string, while addAppVersion() takes
  // an optional. The conversion happens here, so "3.1.2" is returned as it is and "" becomes
  // nullopt.
  const std::string& version = ARSessionManager::shared()->appVersion();
  if (version.empty()) return std::nullopt;
  return version;
}

void AppEnvironment::handlePush(const platform::Value& payload) { ParseUtil::handlePush(payload); }

void AppEnvironment::trackAppOpenedWithRemoteNotificationPayload(const platform::Value& payload) {
  // The backend call expects launch options rather than a bare payload, so the payload is nested
  // under the remote-notification key. A payload {"a": 1} is passed as {key: {"a": 1}}, the shape
  // a launch from a notification has.
  platform::PushBackend::trackAppOpenedWithLaunchOptions(
      platform::Value::map({{platform::kApplicationLaunchOptionsRemoteNotificationKey, payload}}));
}

void AppEnvironment::setDeviceTokenFromData(const platform::Data& token) {
  ParseUtil::setDeviceTokenFromData(token);
}

std::optional<std::string> AppEnvironment::currentDeviceToken() {
  return ParseUtil::currentDeviceToken();
}

void AppEnvironment::addCountry(const std::optional<std::string>& country) {
  ParseUtil::addCountry(country);
}

void AppEnvironment::addChannelWithName(const std::optional<std::string>& name) {
  ParseUtil::addChannelWithName(name);
}

void AppEnvironment::startKits() {
  // The registrations stand outside the try block and come before Dazudi::with, so the classes are
  // in place by the time a kit starts.
  platform::net::registerURLSessionClasses();
  platform::ui::AlertView::registerClass();
  Tally::registerClass();
  Vovudivirez::registerClass();
  // A platform exception from the kits is logged and goes no further, so the launch continues
  // without them. Exceptions of other types still reach the caller.
  try {
    Dazudi::with({Vovudivirez::sharedInstance()});
  } catch (const platform::Exception& exception) {
    platform::Log::error("The kits did not start: " + exception.reason());
  }
}

platform::OptionalError AppEnvironment::setupAutoMigratingCoreDataStack() {
  // Opened when the app first reads or writes something stored.
  ZVStoreModel::setupAutoMigratingCoreDataStackWhenFirstUsed(
      platform::Sandbox::applicationSupport() + "/" + ZVStoreModel::kStoreFileName);
  // Nothing has been opened at this point, so nullopt means only that the set-up was arranged. The
  // outcome of opening the store is not part of this result.
  return std::nullopt;
}

void AppEnvironment::cleanUpCoreDataStack() { ZVStoreModel::cleanUp(); }

void AppEnvironment::initializeAppTracker() { ZVAppTracker::initializeAppTracker(); }

void AppEnvironment::trackAppLaunch() { ZVAppTracker::trackAppLaunch(); }

void AppEnvironment::trackAppLaunchFromMessengerAppList() {
  ZVAppTracker::trackAppLaunchFromMessengerAppList();
}

void AppEnvironment::trackAppLaunchFromMessengerReply() {
  ZVAppTracker::trackAppLaunchFromMessengerReply();
}

void AppEnvironment::setMediationLogLevel(int level) { platform::MPLogSetLevel(level); }

void AppEnvironment::openContainer(const std::string& containerId,
                                   ContainerAvailableHandler available) {
  // The handler is moved on and not kept here. Since it may run on any thread, whatever it
  // captures must stay valid until then and be usable from there.
  TagManagerContainer::open(containerId, std::move(available));
}

bool AppEnvironment::socialDidFinishLaunching(const platform::Value& launchOptions) { return true; }

bool AppEnvironment::socialOpenURL(const platform::URL& url, const std::string& sourceApplication,
                                   const platform::Value& annotation) {
  return false;
}

void AppEnvironment::activateApp() { platform::VVSDKAppEvents::activateApp(); }

std::string AppEnvironment::currentCountryCode() {
  // Unlike appVersion(), this leaves an empty code as an empty string. A caller that wants
  // addCountry() to receive "no country" has to turn it into nullopt itself.
  return platform::Locale::currentLocale().countryCode();
}

std::vector<std::string> AppEnvironment::preferredLanguages() {
  return platform::Locale::preferredLanguages();
}

std::shared_ptr<ZVServiceLayer> AppEnvironment::serviceLayer() {
  return ZVServiceLayer::sharedService();
}
