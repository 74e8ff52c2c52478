// The toolbox's string encodings: decoding arbitrary text never fails hard; what decodes encodes
// to text that decodes to the same bytes; every encoding's output decodes back to the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/UTF8.h"
#include "toolbox/TBXStringEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<TBXStringEncoding> encodings[] = {
      TBXStringEncoding::binaryStringEncoding(),
      TBXStringEncoding::hexStringEncoding(),
      TBXStringEncoding::rfc4648Base32StringEncoding(),
      TBXStringEncoding::rfc4648Base32HexStringEncoding(),
      TBXStringEncoding::crockfordBase32StringEncoding(),
      TBXStringEncoding::rfc4648Base64StringEncoding(),
      TBXStringEncoding::rfc4648Base64WebsafeStringEncoding(),
  };
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto input = platform::Data::fromString(text);
  for (const auto& encoding : encodings) {
    if (auto decoded = encoding->decode(text)) {
      auto again = encoding->decode(encoding->encode(*decoded));
      FUZZ_CHECK(again && *again == *decoded);
      FUZZ_CHECK(encoding->stringByDecoding(text).has_value() ==
                 platform::isValidUTF8(decoded->view()));
    }
    auto back = encoding->decode(encoding->encode(input));
    FUZZ_CHECK(back && *back == input);
  }
  return 0;
}
