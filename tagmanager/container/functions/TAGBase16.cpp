/*
 * Converts bytes to hexadecimal text and back. Both directions reserve their exact output size
 * first, and decoding checks the length before reading any digit, so its loop can take characters
 * in pairs.
 */
#include "tagmanager/container/functions/TAGBase16.h"

#include "platform/foundation/Exception.h"

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw platform::Exception("IllegalArgumentException", "Purported base16 string has illegal char");
}

}  // namespace

std::string TAGBase16::encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // `unsigned char` keeps bytes from 0x80 up positive, so the shift gives an index from 0 to 15.
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

platform::Data TAGBase16::decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    throw platform::Exception("IllegalArgumentException",
                              "Purported base16 string has odd number of characters");
  }
  platform::Data out;
  out.vector().reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The first digit is the high half: "4a" gives 4 << 4 | 10, which is 74.
    out.vector().push_back(
        static_cast<std::uint8_t>(digitValue(text[i]) << 4 | digitValue(text[i + 1])));
  }
  return out;
}
