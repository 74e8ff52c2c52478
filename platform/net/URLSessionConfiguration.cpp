/*
 * Builds the configuration variants on top of the struct's default member values and works out the
 * defaults that come from the environment and from Limits.
 */
#include "platform/net/URLSessionConfiguration.h"

#include <cstdlib>
#include <cstring>

#include "platform/foundation/Limits.h"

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
  // Only the exact text "1" allows it; "true" or "01" does not.
  static const bool allowed = [] {
    const char* env = std::getenv("ZORVIK_ALLOW_INSECURE_HTTP");
    return env != nullptr && std::strcmp(env, "1") == 0;
  }();
  return allowed;
}

AnswerBody AnswerBody::needed() {
  const Limits limits = Limits::current();
  // The braces fill AnswerBody in declaration order, bytes before seconds.
  return {limits.replies.uploadAnswerBytes, static_cast<double>(limits.waits.uploadAnswerSeconds)};
}

}  // namespace platform::net
