#pragma once

#include <optional>
#include <string>

// Settings the kits look up in this order: the process environment variable of the key's name,
// the key in the Info.plist "Vovudivirez" dictionary, the built-in default.
std::optional<std::string> DZDConfigurationValue(const std::string& key);
std::string DZDConfigurationValue(const std::string& key, const std::string& fallback);

// The developer token the kits send in "X-Vovudivirez-Developer-Token" (setting
// "DeveloperToken"). Never logged.
std::string DZDDeveloperToken();
