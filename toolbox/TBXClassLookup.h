#pragma once

#include <optional>
#include <string>
#include <string_view>

// The registered class (platform::ClassRegistry) for a toolbox class name: "TBX" followed by the
// name when there is one, else the plain name; null when neither is registered.
std::optional<std::string> TBXClassFromPrefixedName(std::string_view name);
