/*
 * Produces random values and digests as lower-case hex and compares strings in constant time. No
 * state is kept between calls. When OpenSSL fails to deliver random bytes or a password digest the
 * functions throw, so a caller never receives an unfilled buffer as a token or digest.
 */
#include "tools/devserver/Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "platform/foundation/Digest.h"

namespace devserver {

namespace {
// Each byte gives two digits, high half first: 0x3f becomes "3f".
std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string Secrets::randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // RAND_bytes reports success with exactly 1. Sixteen bytes give a text of 32 characters.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    throw std::runtime_error("no random bytes available");
  return hex(buffer.data(), buffer.size());
}

std::string Secrets::sha256Hex(std::string_view text) { return platform::Digest::sha256Hex(text); }

std::string Secrets::md5Hex(std::string_view text) { return platform::Digest::md5Hex(text); }

// The iteration count and the output size shape the result, so changing either makes digests
// computed before unequal to new ones of the same password and salt.
std::string Secrets::passwordDigest(std::string_view password, std::string_view salt) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), 20000, EVP_sha256(), sizeof out, out) != 1)
    throw std::runtime_error("password digest failed");
  return hex(out, sizeof out);
}

bool Secrets::constantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must agree first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace devserver
