/*
 * Turns a list of log file paths into one upload. A static builder fills in the headers, the API
 * key and the file parts, and the transmit call hands that request to the network client held
 * since construction. No state is kept per upload, so what an upload needs travels in its request
 * and its two callbacks.
 */
#include "kits/tally/CRKAnalyticsNetworkingClient.h"

#include "kits/core/DZDConfiguration.h"
#include "kits/core/DZDMultipartMimeStreamEncoder.h"
#include "platform/net/RequestedWaits.h"

namespace {
// A built-in default kept as the setting's, so the wire is unchanged where nothing is set.
constexpr const char* kDefaultTallyDeveloperToken = "KVZ_PLANNER_MARKERS";
}  // namespace

std::shared_ptr<CRKAnalyticsNetworkingClient> CRKAnalyticsNetworkingClient::make() {
  // The check here, with the private constructor, means each instance holds a client, so the
  // transmit call can use it without a null test.
  auto client = DZDNetworkClient::initWithQueue(nullptr);
  if (!client) return nullptr;
  return std::shared_ptr<CRKAnalyticsNetworkingClient>(
      new CRKAnalyticsNetworkingClient(std::move(client)));
}

platform::net::URLRequest CRKAnalyticsNetworkingClient::requestForLogFilesAtURLs(
    const std::vector<std::string>& files, const platform::URL& url, const std::string& APIKey) {
  platform::net::URLRequest request(url);
  request.setHTTPMethod("POST");
  request.setTimeoutInterval(20);
  request.setValue("Tally iOS SDK/0.9.1", "User-Agent");
  request.setValue(DZDConfigurationValue("TallyDeveloperToken", kDefaultTallyDeveloperToken),
                   "X-VOVUDIVIREZ-DEVELOPER-TOKEN");
  request.setValue("Tally iOS SDK", "X-VOVUDIVIREZ-API-CLIENT-TYPE");
  request.setValue("2", "X-VOVUDIVIREZ-API-CLIENT-VERSION");
  request.setValue("0.9.1", "X-VOVUDIVIREZ-API-CLIENT-DISPLAY-VERSION");
  request.setValue("2", "X-VOVUDIVIREZ-API-CLIENT-BUILD-VERSION");
  request.setValue(APIKey, "X-VOVUDIVIREZ-API-KEY");
  DZDMultipartMimeStreamEncoder::populateRequest(
      request, [&](DZDMultipartMimeStreamEncoder& encoder) {
        for (const auto& file : files) {
          // The last path component is passed twice, so "/tmp/a/x.log" goes out as "x.log" under
          // both names and the local directory is not part of them.
          std::string name = platform::lastPathComponentOf(file);
          encoder.addFile(file, name, std::string(kEventsMIMEType), name);
        }
      });
  return request;
}

void CRKAnalyticsNetworkingClient::transmitLogFilesAtURLs(
    const std::vector<std::string>& files, const platform::URL& url, const std::string& APIKey,
    std::function<void(platform::OptionalError)> completion, std::function<void()> accepted) {
  // The completion is called without a test, and an empty std::function would throw there, so
  // callers must pass one. Body and response are dropped.
  client_->startUploadTaskWithRequest(
      requestForLogFilesAtURLs(files, url, APIKey), 10,
      [completion = std::move(completion)](
          std::optional<platform::Data>, std::shared_ptr<const platform::net::HTTPURLResponse>,
          platform::OptionalError error) { completion(std::move(error)); },
      std::move(accepted), platform::net::RequestedWaits::kEventUploads);
}
