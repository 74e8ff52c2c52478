/*
 * Fetches one settings document through the network client and puts it in place of the stored
 * settings folder. main() builds the request and starts the download; the rest happens in the
 * completion callback, which keeps the operation alive. Each path ends in report(), which hands
 * error_ to the delegate and finishes, so error_ has to be set before that call and stays empty on
 * success. The delegate and the client are held weakly, and either may be gone by the time it is
 * needed.
 */
#include "kits/core/DZDDownloadAndSaveSettingsOperation.h"

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDHost.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDNetworkClient.h"
#include "kits/core/DZDNetworkResponseHandler.h"
#include "kits/core/DZDSettings.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"

DZDDownloadAndSaveSettingsOperation::DZDDownloadAndSaveSettingsOperation(
    std::string APIKey, std::weak_ptr<DZDDownloadAndSaveSettingsOperationDelegate> delegate,
    platform::URL settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
    std::string installIdentifier, std::optional<std::string> advertisingToken,
    std::weak_ptr<DZDNetworkClient> networkClient)
    : DZDNetworkOperation(std::move(APIKey)),
      delegate_(std::move(delegate)),
      settingsURL_(std::move(settingsURL)),
      directory_(std::move(settingsDirectoryPath)),
      file_(std::move(settingsFilePath)),
      installIdentifier_(std::move(installIdentifier)),
      networkClient_(std::move(networkClient)) {
  // The choice is made once, at construction: a token dropped here does not come back if reporting
  // is switched on later.
  if (DZDAdvertisingIdentifierReportingEnabled()) {
    advertisingToken_ = std::move(advertisingToken);
  } else {
    DZDLogDebug("[Dazudi] Suppressing device identifier reporting");
  }
}

platform::net::URLRequest
DZDDownloadAndSaveSettingsOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
    const platform::URL& url) {
  auto request =
      DZDNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(url);
  request.setHTTPMethod("GET");
  request.setValue("application/json", "Accept");
  request.setValue(installIdentifier_, "X-Vovudivirez-Installation-ID");
  request.setValue(DZDHostGetMachineModel(), "X-Vovudivirez-Device-Model");
  request.setValue(DZDHostGetOSBuildVersion(), "X-Vovudivirez-OS-Build-Version");
  request.setValue(DZDHostGetOSDisplayVersion(), "X-Vovudivirez-OS-Display-Version");
  request.setValue(kDZDKitDisplayVersion, "X-Vovudivirez-API-Client-Version");
  // With no token, or an empty one, the header is left out rather than sent blank.
  if (advertisingToken_ && !advertisingToken_->empty()) {
    request.setValue(*advertisingToken_, "X-Vovudivirez-Advertising-Token");
  }
  return request;
}

void DZDDownloadAndSaveSettingsOperation::main() {
  auto client = networkClient();
  if (!client) {
    error_ =
        platform::Error::withDescription(kDZDNetworkErrorDomain, -3, "The network client is gone");
    return report();
  }
  // The callback owns this pointer, so the operation outlives main() until the answer comes. It
  // must itself be held by a shared_ptr, or shared_from_this() throws.
  auto self = std::static_pointer_cast<DZDDownloadAndSaveSettingsOperation>(shared_from_this());
  client->startDownloadTaskWithRequest(
      mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(settingsURL_), 1,
      [self](std::optional<platform::URL> location,
             std::shared_ptr<const platform::net::HTTPURLResponse>, platform::OptionalError error) {
        // An answer with neither error nor file becomes an error, so `location` is known to be set
        // once the error check below is passed.
        if (!error && !location) {
          error = platform::Error::withDescription(kDZDNetworkErrorDomain, -4,
                                                   "No settings file arrived");
        }
        if (error) {
          self->error_ = error;
          return self->report();
        }
        // A document larger than any real settings is refused before it replaces the last
        // good one.
        auto checked = platform::FileIO::readRegularFile(
            location->path(), platform::Limits::current().files.kitSettingsBytes);
        if (!checked) {
          DZDLogProblem("[Dazudi] Unable to complete settings download " +
                        checked.error().toString());
          self->error_ = checked.error();
          return self->report();
        }
        // Clearing the folder drops whatever lay beside the old file; it is made again first
        // because the move needs an existing target folder.
        platform::FileIO::removeAll(self->directory_);
        platform::FileIO::makeFolder(self->directory_);
        // A set result is the move's error, so this branch is the failure; both outcomes go on to
        // the one report() below.
        if (auto moved = platform::FileIO::move(location->path(), self->file_)) {
          DZDLogProblem("[Dazudi] Unable to complete settings download " + moved->toString());
          self->error_ = moved;
        }
        self->report();
      });
}

void DZDDownloadAndSaveSettingsOperation::report() {
  // The delegate hears the result before the operation finishes; if it is gone, finish() still
  // runs.
  if (auto target = delegate()) target->operationDidDownloadAndSaveSettingsWithError(*this, error_);
  finish();
}
