#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

namespace platform {

enum class DigestAlgorithm { MD5, SHA1, SHA256, SHA384, SHA512 };

// Message digests and HMACs. The raw forms answer the digest bytes; the hex forms lower-case hex.
class Digest {
 public:
  static Data compute(DigestAlgorithm algorithm, std::string_view bytes);
  static std::string hex(DigestAlgorithm algorithm, std::string_view bytes);

  static Data md5(std::string_view bytes) { return compute(DigestAlgorithm::MD5, bytes); }
  static Data sha1(std::string_view bytes) { return compute(DigestAlgorithm::SHA1, bytes); }
  static Data sha256(std::string_view bytes) { return compute(DigestAlgorithm::SHA256, bytes); }
  static Data sha384(std::string_view bytes) { return compute(DigestAlgorithm::SHA384, bytes); }
  static Data sha512(std::string_view bytes) { return compute(DigestAlgorithm::SHA512, bytes); }
  static std::string md5Hex(std::string_view bytes) { return hex(DigestAlgorithm::MD5, bytes); }
  static std::string sha1Hex(std::string_view bytes) { return hex(DigestAlgorithm::SHA1, bytes); }
  static std::string sha256Hex(std::string_view bytes) {
    return hex(DigestAlgorithm::SHA256, bytes);
  }

  // HMAC with SHA-1 or a SHA-2 digest (MD5 works too).
  static Data hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view bytes);
  static Data hmacSHA256(std::string_view key, std::string_view bytes) {
    return hmac(DigestAlgorithm::SHA256, key, bytes);
  }
  static Data hmacSHA1(std::string_view key, std::string_view bytes) {
    return hmac(DigestAlgorithm::SHA1, key, bytes);
  }

  // Size in bytes of the algorithm's digest.
  static std::size_t length(DigestAlgorithm algorithm);
};

// An incremental digest for input that arrives in pieces (files, streams).
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  // Answers the digest; the hasher then starts over.
  Data finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
