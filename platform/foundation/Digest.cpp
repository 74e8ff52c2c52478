#include "platform/foundation/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace platform {

namespace {
const EVP_MD* evpFor(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return EVP_md5();
    case DigestAlgorithm::SHA1:
      return EVP_sha1();
    case DigestAlgorithm::SHA256:
      return EVP_sha256();
    case DigestAlgorithm::SHA384:
      return EVP_sha384();
    case DigestAlgorithm::SHA512:
      return EVP_sha512();
  }
  return EVP_sha256();
}
}  // namespace

struct Hasher::State {
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
};

Hasher::Hasher(DigestAlgorithm algorithm) : state_(new State{evpFor(algorithm), EVP_MD_CTX_new()}) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, state_->md, nullptr) != 1)
    throw std::runtime_error("digest initialisation failed");
}

Hasher::~Hasher() { EVP_MD_CTX_free(state_->ctx); }

void Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

Data Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->ctx, out, &size);
  EVP_DigestInit_ex(state_->ctx, state_->md, nullptr);
  return Data(out, size);
}

Data Digest::compute(DigestAlgorithm algorithm, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, evpFor(algorithm), nullptr);
  return Data(out, size);
}

std::string Digest::hex(DigestAlgorithm algorithm, std::string_view bytes) {
  return compute(algorithm, bytes).hexString();
}

Data Digest::hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(evpFor(algorithm), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, &size);
  return Data(out, size);
}

std::size_t Digest::length(DigestAlgorithm algorithm) {
  return static_cast<std::size_t>(EVP_MD_get_size(evpFor(algorithm)));
}

}  // namespace platform
