#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/AppContainer.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

class ZVServiceLayer;

// What the application delegate asks of the world outside the shell: the push backend, the
// kits, the store, usage tracking, the ad mediation, the tag manager and the social SDK. The
// standard environment calls the real ones; tests pass a recording one. Main thread only, except
// where a method says otherwise.
class AppEnvironment {
 public:
  virtual ~AppEnvironment() = default;

  // The standard environment (shared by every delegate that is not given another).
  static std::shared_ptr<AppEnvironment> standard();

  // The class loads of the libraries: the toolbox's fetcher restores the background fetches an
  // earlier run left going, then its upload fetcher rebuilds the uploads of restored chunks.
  // First at launch, once the app home is set.
  virtual void loadClasses();

  // The app's own layers reach each other: the services report to tracking, push and sharing,
  // the editor to tracking, tracking to the analytics tracker, the screens' ad hooks to the ad
  // mediation. First at launch.
  virtual void connectAppLayers();

  // Push backend.
  virtual void addParseWithLaunchOptions(const platform::Value& launchOptions);
  virtual void addAppVersion(const std::optional<std::string>& version);
  virtual std::optional<std::string> appVersion();
  virtual void handlePush(const platform::Value& payload);
  virtual void trackAppOpenedWithRemoteNotificationPayload(const platform::Value& payload);
  virtual void setDeviceTokenFromData(const platform::Data& token);
  virtual std::optional<std::string> currentDeviceToken();
  virtual void addCountry(const std::optional<std::string>& country);
  virtual void addChannelWithName(const std::optional<std::string>& name);

  // The kits: registers the platform's URL session and alert classes and the two kits, then
  // Dazudi::with the crash kit (which starts crash reporting, sends what earlier launches left,
  // starts the event-analytics kit, then downloads the kit settings and registers the build in
  // the background).
  virtual void startKits();
  virtual platform::OptionalError setupAutoMigratingCoreDataStack();
  virtual void cleanUpCoreDataStack();

  // Usage tracking.
  virtual void initializeAppTracker();
  virtual void trackAppLaunch();
  virtual void trackAppLaunchFromMessengerAppList();
  virtual void trackAppLaunchFromMessengerReply();

  // The ad mediation's log level.
  virtual void setMediationLogLevel(int level);

  // Opens the tag-manager container; `available` is called once, on any thread, with the
  // container.
  virtual void openContainer(const std::string& containerId, ContainerAvailableHandler available);

  // The social SDK's application delegate: takes the launch, the opened URLs and activation.
  virtual bool socialDidFinishLaunching(const platform::Value& launchOptions);
  virtual bool socialOpenURL(const platform::URL& url, const std::string& sourceApplication,
                             const platform::Value& annotation);
  virtual void activateApp();

  // The current locale's country code (empty when it has none) and the user's languages.
  virtual std::string currentCountryCode();
  virtual std::vector<std::string> preferredLanguages();

  virtual std::shared_ptr<ZVServiceLayer> serviceLayer();
};
