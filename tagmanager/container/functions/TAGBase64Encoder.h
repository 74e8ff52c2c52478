#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

// Standard and URL-safe base64 over TAGRadixStringEncoding. Decoding accepts input with or
// without padding, whatever `noPadding` says.
class TAGBase64Encoder {
 public:
  static std::string encode(std::string_view bytes, bool noPadding);
  static std::string encodeWebSafe(std::string_view bytes, bool noPadding);
  static std::optional<platform::Data> decode(std::string_view text, bool noPadding);
  static std::optional<platform::Data> decodeWebSafe(std::string_view text, bool noPadding);
};
