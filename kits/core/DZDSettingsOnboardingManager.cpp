/*
 * Runs the start-up exchange with the kit service: download the settings, then create or update
 * the app there if they ask for it. Both operations report back to the manager as their delegate,
 * and each callback picks the next step. A new app is created first and its settings downloaded
 * again before they are announced, while an update follows the announcement. One network client
 * serves the whole chain, so it is shut down only where no further request is due.
 */
#include "kits/core/DZDSettingsOnboardingManager.h"

#include "kits/core/DZDApplicationIdentiferModel.h"
#include "kits/core/DZDConfiguration.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDNetworkClient.h"
#include "kits/core/DZDPinnedCertificates.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/Sandbox.h"

std::shared_ptr<DZDSettingsOnboardingManager>
DZDSettingsOnboardingManager::initWithApplicationIdentifierModel(
    std::shared_ptr<DZDApplicationIdentiferModel> model) {
  // The manager must live in a shared_ptr, since the operations receive it through
  // weak_from_this().
  std::shared_ptr<DZDSettingsOnboardingManager> manager(new DZDSettingsOnboardingManager());
  manager->model_ = std::move(model);
  manager->networkClient_ = DZDNetworkClient::initWithQueue(nullptr, DZDPinnedCertificates());
  return manager;
}

// Key and versions are stored first because the download reads the key at once and a later
// onboarding needs both.
void DZDSettingsOnboardingManager::beginSettingsAndOnboardingOperationsWithAPIKey(
    std::string APIKey, std::map<std::string, std::string> kitVersionsByKitBundleIdentifier) {
  APIKey_ = std::move(APIKey);
  kitVersions_ = std::move(kitVersionsByKitBundleIdentifier);
  beginSettingsDownload();
}

// Used for the first download and again after a successful create.
void DZDSettingsOnboardingManager::beginSettingsDownload() {
  auto url = platform::URL::fromString(settingsURL());
  // The URL is built before the model is checked, which is why settingsURL() copes with a null
  // model.
  if (!url || !networkClient_ || !model_) {
    DZDLogProblem("[Dazudi] failed to download settings: no settings URL or network client");
    return;
  }
  // Directory and file path come from the same helpers that settingsModel() uses, so the file
  // saved is the one read back.
  download_ = std::make_shared<DZDDownloadAndSaveSettingsOperation>(
      APIKey_, weak_from_this(), *url, settingsDirectoryPath(), settingsPath(), model_->installID(),
      advertisingToken(), networkClient_);
  download_->start();
}

void DZDSettingsOnboardingManager::beginOnboarding(bool create, const std::string& endpointString) {
  // An earlier operation is cancelled before its pointer is replaced, as nothing here could reach
  // it afterwards.
  if (onboardingOperation_) onboardingOperation_->cancel();
  onboardingOperation_ = std::make_shared<DZDOnboardingOperation>(
      weak_from_this(), create, APIKey_, kitVersions_, model_, endpointString, networkClient_);
  onboardingOperation_->start();
}

// A configured value wins over the built-in default; a key found in neither gives none.
std::optional<std::string> DZDSettingsOnboardingManager::valueForConfigurationKey(
    const std::string& key) const {
  if (auto value = DZDConfigurationValue(key)) return value;
  if (const platform::Value* fallback = defaultConfiguration().find(key)) {
    if (fallback->isString()) return *fallback->string();
  }
  return std::nullopt;
}

platform::Value DZDSettingsOnboardingManager::configuration() const {
  return platform::Bundle::mainBundle()->objectForInfoDictionaryKey("Vovudivirez");
}

const platform::ValueMap& DZDSettingsOnboardingManager::defaultConfiguration() {
  // Built once on first use and kept for the process, so pointers to its entries, as taken in the
  // lookup above, stay valid.
  static const platform::ValueMap defaults = {
      {"SettingsEndpoint", "https://settings.vovudivirez.invalid"},
      {"ConfigureEndpoint", "https://api.vovudivirez.invalid"},
  };
  return defaults;
}

// A missing endpoint or model becomes an empty string here; the caller decides whether the result
// can be used.
std::string DZDSettingsOnboardingManager::settingsURL() const {
  return DZDSettings::settingsURLForEndpoint(
      valueForConfigurationKey("SettingsEndpoint").value_or(""),
      model_ ? model_->instanceIdentifier() : "", appIconHash());
}

std::string DZDSettingsOnboardingManager::settingsPath() const {
  return settingsDirectoryPath() + "/settings.json";
}

// Gives each app its own folder: for the bundle identifier a.b it is "vo.zurire.ved.ero.data/a.b"
// under the caches folder.
std::string DZDSettingsOnboardingManager::settingsDirectoryPath() {
  std::string bundle = platform::Bundle::mainBundle()->bundleIdentifier();
  // The identifier names a folder: one that could leave the caches folder is made harmless.
  if (!platform::Sandbox::isSafeFileName(bundle)) bundle = "_";
  return platform::Sandbox::caches() + "/" + kDZDKitBundleIdentifier + ".data/" + bundle;
}

std::optional<std::string> DZDSettingsOnboardingManager::appIconHash() const {
  if (!model_ || !model_->icon()) return std::nullopt;
  return model_->icon()->dataHash();
}

// Created on first use and then kept, so all callers share one cache and the path is fixed from
// that moment.
const std::shared_ptr<DZDSettings>& DZDSettingsOnboardingManager::settingsModel() {
  if (!settingsModel_) settingsModel_ = std::make_shared<DZDSettings>(settingsPath());
  return settingsModel_;
}

std::optional<std::string> DZDSettingsOnboardingManager::advertisingToken() const {
  // The source is optional, and an unset one must not be called, since an empty std::function
  // throws.
  return tokenSource_ ? tokenSource_() : std::nullopt;
}

void DZDSettingsOnboardingManager::finishNetworkingSession() {
  if (networkClient_) networkClient_->invalidateAndCancel();
}

void DZDSettingsOnboardingManager::postSettingsDownloadCompletedNotification() {
  DZDLogDebug("[Dazudi] Settings are available for consumption");
  platform::NotificationCenter::defaultCenter().post(kDZDSettingsAvailableNotification);
}

// Decides the next step after a download. Each path ends either with the session closed or with an
// onboarding operation whose callback carries on.
void DZDSettingsOnboardingManager::operationDidDownloadAndSaveSettingsWithError(
    DZDDownloadAndSaveSettingsOperation&, const platform::OptionalError& error) {
  if (error) {
    DZDLogProblem("[Dazudi] failed to download settings " + error->toString());
    // A failed download announces nothing, even if an older settings file is still on disk.
    return finishNetworkingSession();
  }
  DZDLogDebug("[Dazudi] settings downloaded successfully");
  // The file has just been replaced, so the cached document must go before the status is read
  // below.
  settingsModel()->clearSettingsDictionary();
  // Allows one onboarding attempt per manager. After a create, the second download arrives here;
  // without the flag, a status still at "new" would start create and download over and over.
  if (hasAttemptedAppConfigure_) {
    DZDLogDebug("[Dazudi] App already onboarded in this run of the app");
    postSettingsDownloadCompletedNotification();
    return finishNetworkingSession();
  }
  if (settingsModel()->appNeedsOnboarding()) {
    DZDLogDebug("[Dazudi] Starting onboarding with app create");
    // Set before the operation starts, so the attempt counts even if it fails.
    hasAttemptedAppConfigure_ = true;
    // No announcement yet: it waits for the download that follows the create.
    return beginOnboarding(true, valueForConfigurationKey("ConfigureEndpoint").value_or(""));
  }
  // An existing app's settings are usable already, so they are announced without waiting for the
  // update.
  postSettingsDownloadCompletedNotification();
  // Checked after "new", so an app marked both new and in need of an update is only created.
  if (settingsModel()->appUpdateRequired()) {
    DZDLogDebug("[Dazudi] Starting onboarding with app update");
    hasAttemptedAppConfigure_ = true;
    return beginOnboarding(false, valueForConfigurationKey("ConfigureEndpoint").value_or(""));
  }
  // Nothing is left to send. The two onboarding branches return earlier because their operation
  // still needs the client.
  finishNetworkingSession();
}

void DZDSettingsOnboardingManager::onboardingOperationDidCompleteAppCreationWithError(
    DZDOnboardingOperation&, const platform::OptionalError& error) {
  if (error) {
    DZDLogProblem("[Dazudi] unable to complete application configure: " + error->toString());
    // A failed create stops the chain, so the settings are not announced in this run of it.
    return finishNetworkingSession();
  }
  // Releasing the pointer inside the operation's own callback is fine because its completion
  // handler holds another reference.
  onboardingOperation_ = nullptr;
  DZDLogDebug("[Dazudi] completed configure");
  // The session stays open on success, as this second download uses the same client.
  beginSettingsDownload();
}

void DZDSettingsOnboardingManager::onboardingOperationDidCompleteAppUpdateWithError(
    DZDOnboardingOperation&, const platform::OptionalError& error) {
  // The update is the last request on either outcome, so the session is closed before the error is
  // looked at.
  finishNetworkingSession();
  if (error) {
    DZDLogProblem("[Dazudi] unable to complete application update: " + error->toString());
    return;
  }
  onboardingOperation_ = nullptr;
  DZDLogDebug("[Dazudi] completed application update");
}
