#pragma once

// One fetch of a container from the serving endpoint:
// GET <server address><path and query>&v=<sdk version>[&pv=<previous version>], where the path and
// query is "/r?id=<container id>" unless preview set another; the container id and the previous
// version are percent-encoded (a fingerprint may hold any text, and the saved copy keeps it). The
// reply is decoded as a TAGPSupplementedResource. Outcomes: 200 with a body that decodes ->
// onSuccess; a failed connection -> failure 1; a 200 body that does not decode or any status but
// 200 and 404 -> failure 2; 404 -> failure 3. The reply is handled on the main queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/container/TAGResourceStorage.h"
#include "tagmanager/core/TAGPBMessage.h"

class TAGResourceLoader : public std::enable_shared_from_this<TAGResourceLoader> {
 public:
  using LoadCallback = TAGLoadCallback<TAGPSupplementedResource>;

  explicit TAGResourceLoader(std::string containerId);

  // "i" followed by the tag manager's runtime version number.
  static std::string sdkVersion();

  void setCallback(std::shared_ptr<LoadCallback> callback) { callback_ = std::move(callback); }
  const std::string& ctfeServerAddress() const { return ctfeServerAddress_; }
  void setCtfeServerAddress(std::string address) { ctfeServerAddress_ = std::move(address); }
  const std::string& ctfeUrlPathAndQuery() const { return ctfeUrlPathAndQuery_; }
  // Nothing restores the default path.
  void setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery);
  void setPreviousVersion(std::optional<std::string> version) {
    previousVersion_ = std::move(version);
  }
  // The request address.
  std::string ctfeUrl() const;

  // Starts the request (failure 1 at once, asking nothing, when there is no serving address or
  // the address is not a URL); startLoad follows.
  void loadResourceAsync();
  // How a finished reply is reported (the network part of loadResourceAsync).
  void connectionDidFinishLoading(int statusCode, const platform::Data& body);
  void connectionDidFailWithError(const std::string& description);

 private:
  const std::string containerId_;
  const std::string defaultCtfeUrlPathAndQuery_;
  std::shared_ptr<LoadCallback> callback_;
  std::string ctfeServerAddress_;
  std::string ctfeUrlPathAndQuery_;
  std::optional<std::string> previousVersion_;
};
