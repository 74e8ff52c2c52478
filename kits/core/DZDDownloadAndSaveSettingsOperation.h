#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kits/core/DZDNetworkOperation.h"
#include "platform/foundation/Error.h"

class DZDNetworkClient;
class DZDDownloadAndSaveSettingsOperation;

class DZDDownloadAndSaveSettingsOperationDelegate {
 public:
  virtual ~DZDDownloadAndSaveSettingsOperationDelegate() = default;
  virtual void operationDidDownloadAndSaveSettingsWithError(
      DZDDownloadAndSaveSettingsOperation& operation, const platform::OptionalError& error) = 0;
};

// Downloads the settings document (one retry) and, when it came, replaces the settings folder
// with a new one holding just "settings.json". Reports once to its delegate, then finishes; a
// failed download leaves the stored file as it was.
class DZDDownloadAndSaveSettingsOperation : public DZDNetworkOperation {
 public:
  DZDDownloadAndSaveSettingsOperation(
      std::string APIKey, std::weak_ptr<DZDDownloadAndSaveSettingsOperationDelegate> delegate,
      platform::URL settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
      std::string installIdentifier, std::optional<std::string> advertisingToken,
      std::weak_ptr<DZDNetworkClient> networkClient);

  // The default request with the settings headers.
  platform::net::URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
      const platform::URL& url) override;

  std::shared_ptr<DZDDownloadAndSaveSettingsOperationDelegate> delegate() const {
    return delegate_.lock();
  }
  const platform::OptionalError& error() const { return error_; }
  const platform::URL& settingsURL() const { return settingsURL_; }
  const std::string& settingsDirectoryPath() const { return directory_; }
  const std::string& settingsFilePath() const { return file_; }
  const std::string& installIdentifier() const { return installIdentifier_; }
  // Kept only while device-identifier reporting is on.
  const std::optional<std::string>& advertisingToken() const { return advertisingToken_; }
  std::shared_ptr<DZDNetworkClient> networkClient() const { return networkClient_.lock(); }

 protected:
  void main() override;

 private:
  void report();

  std::weak_ptr<DZDDownloadAndSaveSettingsOperationDelegate> delegate_;
  platform::URL settingsURL_;
  std::string directory_;
  std::string file_;
  std::string installIdentifier_;
  std::optional<std::string> advertisingToken_;
  std::weak_ptr<DZDNetworkClient> networkClient_;
  platform::OptionalError error_;
};
