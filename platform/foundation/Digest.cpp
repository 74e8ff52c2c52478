/*
 * Computes digests and HMACs with OpenSSL by two routes. A one-shot digest runs the algorithm's
 * own init, update and final functions on a context on the stack, while the incremental hasher,
 * the HMAC and the length query go through EVP descriptors. A hasher accepts input from
 * construction on and again after each finish, because finishing restarts its context. Both
 * algorithm switches fall back to SHA-256 for a value outside the enumeration, so the two routes
 * agree.
 */
#include "platform/foundation/Digest.h"

// The one-shot digests use the hash functions themselves: the generic interface looks its
// algorithm up among the library's providers, whose first set-up costs a short command more than
// everything else it hashes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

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
  // Reached only by a value cast from outside the enumeration; compute() makes the same choice.
  return EVP_sha256();
}
}  // namespace

struct Hasher::State {
  // Kept beside the context because finish() needs it to start the next digest.
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
};

Hasher::Hasher(DigestAlgorithm algorithm) : state_(new State{evpFor(algorithm), EVP_MD_CTX_new()}) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, state_->md, nullptr) != 1)
    throw std::runtime_error("digest initialisation failed");
}

// The context is a raw pointer inside State, so it is released here, before state_ deletes the
// State around it. The destructor also has to be defined where State is complete.
Hasher::~Hasher() { EVP_MD_CTX_free(state_->ctx); }

void Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

Data Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->ctx, out, &size);
  // A finalised context takes no more data until it is initialised again; this makes the next
  // update() begin a new message with the same algorithm.
  EVP_DigestInit_ex(state_->ctx, state_->md, nullptr);
  return Data(out, size);
}

namespace {
// The three functions are template arguments, so one body serves each algorithm. They do not
// report the digest's size, unlike the EVP calls, hence the size parameter, which must match the
// algorithm.
template <class Context, int (*init)(Context*), int (*update)(Context*, const void*, size_t),
          int (*final)(unsigned char*, Context*)>
Data digestWith(std::string_view bytes, std::size_t size) {
  Context context;
  unsigned char out[EVP_MAX_MD_SIZE];
  init(&context);
  update(&context, bytes.data(), bytes.size());
  final(out, &context);
  return Data(out, size);
}
}  // namespace

Data Digest::compute(DigestAlgorithm algorithm, std::string_view bytes) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return digestWith<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>(bytes, MD5_DIGEST_LENGTH);
    case DigestAlgorithm::SHA1:
      return digestWith<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>(bytes, SHA_DIGEST_LENGTH);
    case DigestAlgorithm::SHA256:
      return digestWith<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>(
          bytes, SHA256_DIGEST_LENGTH);
    case DigestAlgorithm::SHA384:
      // SHA-384 runs on the SHA-512 context type; only the functions and the 48-byte result
      // differ.
      return digestWith<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>(
          bytes, SHA384_DIGEST_LENGTH);
    case DigestAlgorithm::SHA512:
      return digestWith<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>(
          bytes, SHA512_DIGEST_LENGTH);
  }
  return compute(DigestAlgorithm::SHA256, bytes);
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
