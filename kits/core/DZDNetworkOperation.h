#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kits/core/DZDAsynchronousOperation.h"
#include "platform/net/URLRequest.h"

// Kit core identification.
inline constexpr const char* kDZDKitBundleIdentifier = "vo.zurire.ved.ero";
inline constexpr const char* kDZDKitDisplayVersion = "1.5.5";
inline constexpr const char* kDZDKitBuildVersion = "30";

// An asynchronous operation that talks to the kit service with the kit core's default request.
class DZDNetworkOperation : public DZDAsynchronousOperation {
 public:
  explicit DZDNetworkOperation(std::string APIKey) : APIKey_(std::move(APIKey)) {}

  // The default request with a 10-second time-out.
  virtual platform::net::URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
      const platform::URL& url);
  // The URL, no cached data, the time-out, and the kit core's header fields in order.
  platform::net::URLRequest mutableRequestWithDefaultHTTPHeadersForURL(const platform::URL& url,
                                                                       double timeout);
  // "vo.zurire.ved.ero/1.5.5 (30)".
  static std::string userAgentString();
  static std::string localeIdentifier();
  const std::string& APIKey() const { return APIKey_; }

 private:
  std::string APIKey_;
};
