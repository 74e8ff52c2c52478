#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devserver {

using ParamList = std::vector<std::pair<std::string, std::string>>;

// The signature of the signed API: MD5 (hex) of the API key, the salt, the action name and then
// every parameter as key followed by value, keys in case-insensitive order. The keys "format",
// "signature", "controller" and "module", and the "apiKey" and "action" that travel beside the
// parameters, are not signed.
class V2Signature {
 public:
  static std::string signingText(const std::string& apiKey, const std::string& salt,
                                 const std::string& action, const ParamList& params);
  // Lower-case hex digest.
  static std::string sign(const std::string& apiKey, const std::string& salt,
                          const std::string& action, const ParamList& params);
  // Accepts the digest in either letter case.
  static bool verify(const std::string& apiKey, const std::string& salt, const std::string& action,
                     const ParamList& params, const std::string& signature);
  static bool isSigned(const std::string& key);
  // Splits a query string; "%XX" escapes are decoded and "+" stays a plus, since the signing
  // client leaves "+" unescaped.
  static ParamList parseQuery(const std::string& query);
};

}  // namespace devserver
