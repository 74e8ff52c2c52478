#pragma once

#include <string>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

// One signed GET of the version-2 API. The signature is the MD5 (lower-case hex) of the API key,
// the salt, the action name and each parameter's key and raw value in key order (case
// insensitive), leaving out "format", "signature", "controller" and "module". The URL carries
// every parameter, escaped, then "format", "apiKey", "action" and "signature".
class ZVRequest {
 public:
  // `parameters` is a map (or null); values are written as their description, a null value as
  // "<null>". The key and salt default to the configured ones.
  ZVRequest(const std::string& methodName, const platform::Value& parameters);
  ZVRequest(const std::string& methodName, const platform::Value& parameters,
            const std::string& baseURL, const std::string& apiKey, const std::string& salt);

  const platform::URL& URL() const { return url_; }
  const std::string& signature() const { return signature_; }

  // The text that is hashed into the signature and the query text before the fixed fields;
  // exposed for checks against the server's rules.
  const std::string& signatureText() const { return signatureText_; }
  const std::string& queryText() const { return queryText_; }

  // A parameter value as it stands in the query: legacy escaping, with "&", "+" and "#" escaped
  // too, so that no value can end its field or the URL.
  static std::string escapeValue(const std::string& value);

 private:
  void build(const std::string& methodName, const platform::Value& parameters,
             const std::string& baseURL, const std::string& apiKey, const std::string& salt);

  platform::URL url_;
  std::string signature_;
  std::string signatureText_;
  std::string queryText_;
};
