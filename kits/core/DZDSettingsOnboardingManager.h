#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kits/core/DZDDownloadAndSaveSettingsOperation.h"
#include "kits/core/DZDOnboardingOperation.h"
#include "kits/core/DZDSettings.h"
#include "platform/foundation/Value.h"

class DZDApplicationIdentiferModel;
class DZDNetworkClient;

// Posted on the default center (no object, no user info) once fresh settings are saved and the
// app build is known to the kit service; never in a run whose download or registration failed.
inline constexpr const char* kDZDSettingsAvailableNotification = "DZDSettingsAvailableNotification";

// Downloads the settings at start and registers the app build when the settings say so: status
// "new" creates it, then downloads again; "update_required" posts the notification, then updates
// it. At most one create or update per run. The fields are touched from the start call and then
// from the operations' reports, one after another.
class DZDSettingsOnboardingManager
    : public DZDDownloadAndSaveSettingsOperationDelegate,
      public DZDOnboardingOperationDelegate,
      public std::enable_shared_from_this<DZDSettingsOnboardingManager> {
 public:
  static std::shared_ptr<DZDSettingsOnboardingManager> initWithApplicationIdentifierModel(
      std::shared_ptr<DZDApplicationIdentiferModel> model);

  void beginSettingsAndOnboardingOperationsWithAPIKey(
      std::string APIKey, std::map<std::string, std::string> kitVersionsByKitBundleIdentifier);
  void beginSettingsDownload();
  void beginOnboarding(bool create, const std::string& endpointString);

  // The process environment, the Info.plist "Vovudivirez" dictionary, the built-in default.
  std::optional<std::string> valueForConfigurationKey(const std::string& key) const;
  platform::Value configuration() const;
  static const platform::ValueMap& defaultConfiguration();

  std::string settingsURL() const;
  std::string settingsPath() const;
  // "<Caches>/vo.zurire.ved.ero.data/<bundle identifier>".
  static std::string settingsDirectoryPath();
  std::optional<std::string> appIconHash() const;
  const std::shared_ptr<DZDSettings>& settingsModel();
  // The shared Dazudi's advertising token (through the source it installs).
  std::optional<std::string> advertisingToken() const;
  void setAdvertisingTokenSource(std::function<std::optional<std::string>()> source) {
    tokenSource_ = std::move(source);
  }
  bool hasAttemptedAppConfigure() const { return hasAttemptedAppConfigure_; }
  const std::shared_ptr<DZDApplicationIdentiferModel>& appIdentifierModel() const { return model_; }
  const std::shared_ptr<DZDOnboardingOperation>& onboardingOperation() const {
    return onboardingOperation_;
  }
  const std::shared_ptr<DZDNetworkClient>& networkClient() const { return networkClient_; }
  const std::string& APIKey() const { return APIKey_; }

  void finishNetworkingSession();
  void postSettingsDownloadCompletedNotification();

  void operationDidDownloadAndSaveSettingsWithError(DZDDownloadAndSaveSettingsOperation& operation,
                                                    const platform::OptionalError& error) override;
  void onboardingOperationDidCompleteAppCreationWithError(
      DZDOnboardingOperation& operation, const platform::OptionalError& error) override;
  void onboardingOperationDidCompleteAppUpdateWithError(
      DZDOnboardingOperation& operation, const platform::OptionalError& error) override;

 private:
  DZDSettingsOnboardingManager() = default;

  bool hasAttemptedAppConfigure_ = false;
  std::shared_ptr<DZDSettings> settingsModel_;
  std::shared_ptr<DZDApplicationIdentiferModel> model_;
  std::shared_ptr<DZDOnboardingOperation> onboardingOperation_;
  std::string APIKey_;
  std::map<std::string, std::string> kitVersions_;
  std::shared_ptr<DZDNetworkClient> networkClient_;
  std::function<std::optional<std::string>()> tokenSource_;
  // The download running, kept until it reported.
  std::shared_ptr<DZDDownloadAndSaveSettingsOperation> download_;
};
