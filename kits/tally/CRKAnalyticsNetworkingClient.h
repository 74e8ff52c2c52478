#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kits/core/DZDNetworkClient.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

// Sends the compressed log files of one packaged fragment to the analytics URL in one multipart
// POST (one file part per file, named after it), retried by the kits' network client (without
// pinning) up to 10 times; the completion gets the client's error unchanged, none when the
// server took the upload. A wait the service asks for is kept for the event uploads' channel
// (platform::net::RequestedWaits::kEventUploads), and nothing is sent while it lasts. The
// developer token is the setting "TallyDeveloperToken".
class CRKAnalyticsNetworkingClient {
 public:
  static constexpr const char* kEventsMIMEType = "application/vnd.vovudivirez.ios.events";

  // None when no network client could be made.
  static std::shared_ptr<CRKAnalyticsNetworkingClient> make();

  // `accepted`, when given, runs where the head of the answer that accepts the files arrives,
  // before the completion is queued (DZDNetworkClient::startUploadTaskWithRequest).
  void transmitLogFilesAtURLs(const std::vector<std::string>& files, const platform::URL& url,
                              const std::string& APIKey,
                              std::function<void(platform::OptionalError)> completion,
                              std::function<void()> accepted = {});
  static platform::net::URLRequest requestForLogFilesAtURLs(const std::vector<std::string>& files,
                                                            const platform::URL& url,
                                                            const std::string& APIKey);
  const std::shared_ptr<DZDNetworkClient>& networkClient() const { return client_; }

 private:
  explicit CRKAnalyticsNetworkingClient(std::shared_ptr<DZDNetworkClient> client)
      : client_(std::move(client)) {}
  std::shared_ptr<DZDNetworkClient> client_;
};
