// The toolbox's HTML unescaping: arbitrary text never fails hard; for UTF-8 text, both HTML
// escapes unescape back to it (U+FFFF aside, which no reference may name), and the ASCII escape
// is pure ASCII.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/UTF8.h"
#include "toolbox/TBXTextAdditions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tbx_stringByUnescapingFromHTML(text);
  (void)tbx_stringBySanitizingAndEscapingForXML(text);
  if (!platform::isValidUTF8(text)) return 0;
  std::string ascii = tbx_stringByEscapingForAsciiHTML(text);
  for (unsigned char c : ascii) FUZZ_CHECK(c < 128);
  if (text.find("\xef\xbf\xbf") == std::string_view::npos)
    FUZZ_CHECK(tbx_stringByUnescapingFromHTML(ascii) == text);
  FUZZ_CHECK(tbx_stringByUnescapingFromHTML(tbx_stringByEscapingForHTML(text)) == text);
  return 0;
}
