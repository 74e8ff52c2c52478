#include "platform/net/URLSessionConfiguration.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform::net {

namespace {
std::atomic<bool>& insecureDefault() {
  static std::atomic<bool> value{[] {
    const char* env = std::getenv("ZORVIK_ALLOW_INSECURE_HTTP");
    return env != nullptr && std::strcmp(env, "1") == 0;
  }()};
  return value;
}
}  // namespace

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

bool URLSessionConfiguration::defaultAllowsInsecureHTTP() { return insecureDefault().load(); }

void URLSessionConfiguration::setDefaultAllowsInsecureHTTP(bool allow) {
  insecureDefault().store(allow);
}

}  // namespace platform::net
