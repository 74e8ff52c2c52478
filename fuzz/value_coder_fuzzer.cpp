// Stored attribute bytes: decoding a damaged row answers an error, never a crash; what decodes
// encodes to bytes that decode to an equal value.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/store/ValueCoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::store::ValueCoder;
  auto decoded = ValueCoder::decode(platform::Data(data, size));
  if (!decoded.ok()) return 0;
  auto encoded = ValueCoder::encode(decoded.value());
  FUZZ_CHECK(encoded.ok());
  auto again = ValueCoder::decode(encoded.value());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(fuzz::sameValue(again.value(), decoded.value()));
  return 0;
}
