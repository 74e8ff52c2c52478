/*
 * Builds the default request for kit operations, so that each one names the kit, its version, the
 * current locale and the caller's API key in the same headers. The time-out variant only delegates
 * to the general method, which gets the user agent and locale from the two static helpers. The key
 * given at construction is the sole instance state that goes into a request.
 */
#include "kits/core/DZDNetworkOperation.h"

#include "kits/core/DZDConfiguration.h"
#include "platform/foundation/Locale.h"

platform::net::URLRequest
DZDNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
    const platform::URL& url) {
  return mutableRequestWithDefaultHTTPHeadersForURL(url, 10);
}

platform::net::URLRequest DZDNetworkOperation::mutableRequestWithDefaultHTTPHeadersForURL(
    const platform::URL& url, double timeout) {
  platform::net::URLRequest request(url);
  request.setTimeoutInterval(timeout);
  // Read once, so that both language headers agree even if the current locale changes meanwhile.
  std::string locale = localeIdentifier();
  request.setValue(userAgentString(), "User-Agent");
  request.setValue("utf-8", "Accept-Charset");
  request.setValue(locale, "Accept-Language");
  request.setValue(locale, "Content-Language");
  request.setValue(DZDDeveloperToken(), "X-Vovudivirez-Developer-Token");
  request.setValue(kDZDKitBundleIdentifier, "X-Vovudivirez-API-Client-Id");
  request.setValue(kDZDKitDisplayVersion, "X-Vovudivirez-API-Client-Display-Version");
  request.setValue(kDZDKitBuildVersion, "X-Vovudivirez-API-Client-Build-Version");
  request.setValue(APIKey_, "X-Vovudivirez-API-Key");
  return request;
}

std::string DZDNetworkOperation::userAgentString() {
  return std::string(kDZDKitBundleIdentifier) + "/" + kDZDKitDisplayVersion + " (" +
         kDZDKitBuildVersion + ")";
}

std::string DZDNetworkOperation::localeIdentifier() {
  return platform::Locale::currentLocale().localeIdentifier();
}
