// Percent-encoding: decoding arbitrary text never fails hard, and decoding undoes encoding with
// every component's set and in form encoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/PercentEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::PercentEncoding;
  using platform::URLCharacterSet;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = PercentEncoding::decode(text);
  (void)PercentEncoding::decodeForm(text);
  // Decoding answers UTF-8 only, so the round trips start from text that decoded.
  if (!decoded) return 0;
  const URLCharacterSet* sets[] = {
      &URLCharacterSet::URLUserAllowed(),  &URLCharacterSet::URLPasswordAllowed(),
      &URLCharacterSet::URLHostAllowed(),  &URLCharacterSet::URLPathAllowed(),
      &URLCharacterSet::URLQueryAllowed(), &URLCharacterSet::URLFragmentAllowed(),
      &URLCharacterSet::unreserved(),      &URLCharacterSet::legacyURLAllowed(),
      &URLCharacterSet::uriAllowed()};
  for (const auto* set : sets) {
    std::string encoded = PercentEncoding::encode(*decoded, *set);
    FUZZ_CHECK(PercentEncoding::decode(encoded) == decoded);
  }
  FUZZ_CHECK(PercentEncoding::decodeForm(PercentEncoding::encodeForm(*decoded)) == decoded);
  return 0;
}
