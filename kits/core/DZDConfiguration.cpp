/*
 * Looks a setting up in the environment, then in the bundle's info dictionary; the two-argument
 * form adds a default, and the token getter is that form with a built-in one.
 */
#include "kits/core/DZDConfiguration.h"

#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"

namespace {
constexpr const char* kDefaultDeveloperToken = "5e3b9a7c1d0f2e4a6b8c9d7e5f3a1b2c4d6e8f09";
}

std::optional<std::string> DZDConfigurationValue(const std::string& key) {
  if (auto value = platform::environmentVariable(key)) return value;
  platform::Value configuration =
      platform::Bundle::mainBundle()->objectForInfoDictionaryKey("Vovudivirez");
  // An entry that is not a string counts as absent, so the caller's fallback applies.
  if (const std::string* value = configuration[key].string()) return *value;
  return std::nullopt;
}

std::string DZDConfigurationValue(const std::string& key, const std::string& fallback) {
  return DZDConfigurationValue(key).value_or(fallback);
}

std::string DZDDeveloperToken() {
  return DZDConfigurationValue("DeveloperToken", kDefaultDeveloperToken);
}
