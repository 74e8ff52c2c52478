// The toolbox's balanced JSON scan: arbitrary text never fails hard; what an object or array
// scan cuts out starts and ends with its brackets and scans again to itself, whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "toolbox/TBXTextAdditions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool array : {false, true}) {
    TBXScanner scanner(text);
    auto scan = [array](TBXScanner& s, std::string* out) {
      return array ? s.tbx_scanJSONArrayString(out) : s.tbx_scanJSONObjectString(out);
    };
    std::string json;
    while (scan(scanner, &json)) {
      FUZZ_CHECK(scanner.scanLocation() <= scanner.length());
      FUZZ_CHECK(json.front() == (array ? '[' : '{') && json.back() == (array ? ']' : '}'));
      TBXScanner again(json);
      std::string same;
      FUZZ_CHECK(scan(again, &same) && same == json && again.scanLocation() == again.length());
    }
    FUZZ_CHECK(scanner.scanLocation() <= scanner.length());
  }
  return 0;
}
