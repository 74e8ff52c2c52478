#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

// Upper-case hexadecimal, two digits per byte, most significant first.
class TAGBase16 {
 public:
  static std::string encode(std::string_view bytes);
  static std::string encode(const platform::Data& data) { return encode(data.view()); }
  // Accepts both letter cases. Throws platform::Exception "IllegalArgumentException" for an odd
  // length ("Purported base16 string has odd number of characters") or a character that is not
  // a hexadecimal digit ("Purported base16 string has illegal char").
  static platform::Data decode(std::string_view text);
};
