// Base64: decoding arbitrary text never fails hard; both alphabets' encodings decode back to the
// bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::Base64;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)Base64::decode(bytes);
  for (const std::string& encoded : {Base64::encode(bytes), Base64::encodeURLSafe(bytes)}) {
    auto decoded = Base64::decode(encoded);
    FUZZ_CHECK(decoded && decoded->view() == bytes);
  }
  return 0;
}
