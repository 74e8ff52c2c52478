#pragma once

#include <string>
#include <string_view>

namespace devserver {

// Digests and random values for tokens, passwords and signatures (OpenSSL underneath).
class Secrets {
 public:
  // `bytes` random bytes as lower-case hex.
  static std::string randomHex(std::size_t bytes);
  static std::string sha256Hex(std::string_view text);
  static std::string md5Hex(std::string_view text);
  // PBKDF2-HMAC-SHA256 of the password with the salt, as hex.
  static std::string passwordDigest(std::string_view password, std::string_view salt);
  // Compares without leaking the position of the first difference.
  static bool constantTimeEquals(std::string_view a, std::string_view b);
};

}  // namespace devserver
