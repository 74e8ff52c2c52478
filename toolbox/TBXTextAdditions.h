#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/HTMLCharacterReference.h"

// HTML, XML and JSON helpers. They work on UTF-16 code units: the UTF-8 text given is converted
// for them and the result converted back (a lone surrogate comes back as U+FFFD).

// One entity of an escape table: its sequence ("&lt;") and its code unit.
using TBXHTMLEscapeMap = platform::HTMLNamedReference;

// The 253 entities of HTML 4.01 and "&apos;", sorted by code unit.
const TBXHTMLEscapeMap* TBXHTMLEscapeFullTable(std::size_t* count);
// The 33 markup and special-set entities used by tbx_stringByEscapingForHTML, sorted.
const TBXHTMLEscapeMap* TBXHTMLEscapeShortTable(std::size_t* count);

// Each code unit in the table becomes its sequence; others are copied, except that with
// escapingUnicode those from 128 up become "&#<decimal>;".
std::string tbx_stringByEscapingHTMLUsingTable(std::string_view text, const TBXHTMLEscapeMap* table,
                                               std::size_t count, bool escapingUnicode);
// Markup characters and the special set; other characters kept.
std::string tbx_stringByEscapingForHTML(std::string_view text);
// Every entity of the full table, everything else past ASCII as a number: pure ASCII.
std::string tbx_stringByEscapingForAsciiHTML(std::string_view text);
// Named references of the full table and numbers from 1 to 65534 (decimal or "x" hexadecimal)
// decoded, each once; anything else left as it is.
std::string tbx_stringByUnescapingFromHTML(std::string_view text);

// Removes what XML does not allow (controls other than tab, line feed and carriage return,
// surrogates, U+FFFE and U+FFFF) and escapes the five markup characters.
std::string tbx_stringBySanitizingAndEscapingForXML(std::string_view text);
// Only removes what XML does not allow.
std::string tbx_stringBySanitizingToXMLSpec(std::string_view text);

// A scanner over text, with a location in UTF-16 code units and characters it skips.
class TBXScanner {
 public:
  explicit TBXScanner(std::string_view text);
  // Skips white space and line ends unless changed.
  void setCharactersToBeSkipped(std::function<bool(char16_t)> skip) { skip_ = std::move(skip); }
  std::size_t scanLocation() const { return location_; }
  void setScanLocation(std::size_t location) { location_ = location; }
  std::size_t length() const { return text_.size(); }

  // The balanced text from the first start character through its end character (quoted
  // strings and their escapes passed over), with only skipped characters before it. On success
  // the location moves past it; on failure it stays where scanning stopped.
  bool tbx_scanJSONString(std::string* out, char16_t startChar, char16_t endChar);
  bool tbx_scanJSONObjectString(std::string* out) { return tbx_scanJSONString(out, u'{', u'}'); }
  bool tbx_scanJSONArrayString(std::string* out) { return tbx_scanJSONString(out, u'[', u']'); }

 private:
  std::u16string text_;
  std::size_t location_ = 0;
  std::function<bool(char16_t)> skip_;
};
