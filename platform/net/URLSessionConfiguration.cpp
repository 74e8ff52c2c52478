#include "platform/net/URLSessionConfiguration.h"

#include <cstdlib>
#include <cstring>

namespace platform::net {

URLSessionConfiguration URLSessionConfiguration::ephemeralSessionConfiguration() {
  URLSessionConfiguration configuration;
  configuration.ephemeral = true;
  return configuration;
}

URLSessionConfiguration URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
    std::string identifier) {
  URLSessionConfiguration configuration;
  configuration.identifier = std::move(identifier);
  return configuration;
}

bool URLSessionConfiguration::defaultAllowsInsecureHTTP() {
  static const bool allowed = [] {
    const char* env = std::getenv("ZORVIK_ALLOW_INSECURE_HTTP");
    return env != nullptr && std::strcmp(env, "1") == 0;
  }();
  return allowed;
}

}  // namespace platform::net
