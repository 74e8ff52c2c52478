#pragma once

#include <optional>
#include <string>

// The version-2 user's fields that requests carry.
struct ZVUserFields {
  std::optional<std::string> userEmail;
  std::optional<std::string> userToken;
};
