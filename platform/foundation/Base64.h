#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace platform {

// Base64 in the standard alphabet ("+/", padded) and the URL-safe one ("-_", unpadded).
class Base64 {
 public:
  static std::string encode(const Data& data) { return encode(data.view()); }
  static std::string encode(std::string_view bytes);
  static std::string encodeURLSafe(std::string_view bytes);
  // Accepts either alphabet, with or without padding; skips whitespace. Bad input answers nullopt.
  static std::optional<Data> decode(std::string_view text);
};

}  // namespace platform
