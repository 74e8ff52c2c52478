// JSON text: whatever parses must serialize (compact and indented) to text that parses back to
// an equal value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::JSON;
  auto parsed = JSON::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  for (bool pretty : {false, true}) {
    auto again = JSON::parse(JSON::serialize(parsed.value(), pretty));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(fuzz::sameValue(again.value(), parsed.value()));
  }
  return 0;
}
