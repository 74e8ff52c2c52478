/*
 * Escapes, unescapes and cleans text for HTML and XML, and cuts balanced JSON out of a longer
 * text. The functions convert UTF-8 to UTF-16, work through the code units, collect the result in
 * a second string and convert that back. Escaping finds its sequences by binary search in a table
 * sorted by code unit, and unescaping hands each candidate reference to the platform's reader. The
 * scanner keeps its converted text and a location between calls, so successive scans continue
 * where the last one stopped.
 */
#include "toolbox/TBXTextAdditions.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Must stay sorted by code unit, because find() searches it by halves; a new entry goes at its
// numeric place, not at the end.
constexpr TBXHTMLEscapeMap kShortTable[] = {
    {"&quot;", 34}, {"&amp;", 38}, {"&apos;", 39}, {"&lt;", 60}, {"&gt;", 62}, {"&OElig;", 338},
    {"&oelig;", 339}, {"&Scaron;", 352}, {"&scaron;", 353}, {"&Yuml;", 376}, {"&circ;", 710},
    {"&tilde;", 732}, {"&ensp;", 8194}, {"&emsp;", 8195}, {"&thinsp;", 8201}, {"&zwnj;", 8204},
    {"&zwj;", 8205}, {"&lrm;", 8206}, {"&rlm;", 8207}, {"&ndash;", 8211}, {"&mdash;", 8212},
    {"&lsquo;", 8216}, {"&rsquo;", 8217}, {"&sbquo;", 8218}, {"&ldquo;", 8220}, {"&rdquo;", 8221},
    {"&bdquo;", 8222}, {"&dagger;", 8224}, {"&Dagger;", 8225}, {"&permil;", 8240},
    {"&lsaquo;", 8249}, {"&rsaquo;", 8250}, {"&euro;", 8364},
};

std::u16string toUTF16(std::string_view text) {
  // One UTF-16 unit per input byte is enough room: sequences of one to three bytes become one
  // unit, and four bytes become two.
  std::u16string out(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  // A result that fills the buffer exactly leaves no room for a terminator. ICU reports that as a
  // warning, which U_SUCCESS accepts. A real error gives an empty string.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string toUTF8(std::u16string_view text) {
  // Three bytes per unit is the worst case, since a surrogate pair takes four bytes for its two
  // units.
  std::string out(text.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

const TBXHTMLEscapeMap* find(const TBXHTMLEscapeMap* table, std::size_t count, char16_t c) {
  const TBXHTMLEscapeMap* end = table + count;
  // lower_bound gives the first entry not below c, which may be the end or a larger unit, so both
  // are ruled out before it counts as a match.
  const TBXHTMLEscapeMap* at = std::lower_bound(
      table, end, c, [](const TBXHTMLEscapeMap& entry, char16_t key) { return entry.uchar < key; });
  return at != end && at->uchar == c ? at : nullptr;
}

// The code unit of a candidate ("&" through ";"): a name of the full table, or a number that
// reads completely and lies in 1 to 65534.
std::optional<char16_t> decodeReference(std::u16string_view candidate) {
  std::string text;
  for (char16_t unit : candidate) {
    if (unit >= 0x80) return std::nullopt;
    text += static_cast<char>(unit);
  }
  auto reference = platform::readHTMLCharacterReference(text);
  // The reader has to consume the whole candidate, its ";" included, or trailing characters would
  // be lost when the caller replaces it.
  if (!reference || !reference->terminated || reference->length != text.size()) return std::nullopt;
  // The upper bound also makes sure that the cast below to one 16-bit unit can't cut a number
  // short.
  if (reference->numeric && (reference->value < 1 || reference->value > 65534)) return std::nullopt;
  return static_cast<char16_t>(reference->value);
}

// The gap from 0xD800 to 0xDFFF drops both halves of a surrogate pair, so characters beyond U+FFFF
// are removed too.
bool allowedInXML(char16_t c) {
  return c == 9 || c == 10 || c == 13 || (c >= 32 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD);
}

std::string cleanedForXML(std::string_view text, bool escaping) {
  std::u16string units = toUTF16(text);
  std::u16string out;
  out.reserve(units.size());
  for (char16_t c : units) {
    if (!allowedInXML(c)) continue;
    if (escaping) {
      // Each "continue" belongs to the loop, not the switch, and so skips the plain copy below.
      switch (c) {
        case u'"': out += u"&quot;"; continue;
        case u'&': out += u"&amp;"; continue;
        case u'\'': out += u"&apos;"; continue;
        case u'<': out += u"&lt;"; continue;
        case u'>': out += u"&gt;"; continue;
        default: break;
      }
    }
    out += c;
  }
  return toUTF8(out);
}

}  // namespace

const TBXHTMLEscapeMap* TBXHTMLEscapeFullTable(std::size_t* count) {
  *count = platform::htmlNamedReferences().size();
  return platform::htmlNamedReferences().data();
}

const TBXHTMLEscapeMap* TBXHTMLEscapeShortTable(std::size_t* count) {
  *count = std::size(kShortTable);
  return kShortTable;
}

// The table must be sorted by code unit. Input units are read once and output is never rescanned,
// so the "&" of an added sequence isn't escaped again.
std::string tbx_stringByEscapingHTMLUsingTable(std::string_view text, const TBXHTMLEscapeMap* table,
                                               std::size_t count, bool escapingUnicode) {
  if (text.empty()) return std::string(text);
  std::u16string units = toUTF16(text);
  std::u16string out;
  out.reserve(units.size());
  for (char16_t c : units) {
    // The table comes before the ASCII test, because markup characters such as "<" lie below 128
    // and would otherwise be copied.
    if (const TBXHTMLEscapeMap* entry = find(table, count, c)) {
      for (const char* p = entry->escapeSequence; *p; ++p) out += static_cast<char16_t>(*p);
    } else if (c < 128 || !escapingUnicode) {
      out += c;
    } else {
      // The number is that of a code unit, so a character beyond U+FFFF becomes two references:
      // U+1F642 gives "&#55357;&#56898;".
      std::string number = "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
      out.append(number.begin(), number.end());
    }
  }
  return toUTF8(out);
}

std::string tbx_stringByEscapingForHTML(std::string_view text) {
  return tbx_stringByEscapingHTMLUsingTable(text, kShortTable, std::size(kShortTable), false);
}

std::string tbx_stringByEscapingForAsciiHTML(std::string_view text) {
  const auto table = platform::htmlNamedReferences();
  return tbx_stringByEscapingHTMLUsingTable(text, table.data(), table.size(), true);
}

std::string tbx_stringByUnescapingFromHTML(std::string_view text) {
  // Without an "&" the bytes come back as given, with no conversion, so malformed UTF-8 isn't
  // replaced by U+FFFD on this path.
  if (text.find('&') == std::string_view::npos) return std::string(text);
  const std::u16string units = toUTF16(text);
  std::u16string out;
  out.reserve(units.size());
  // A reference runs from an "&" to the first ";" before the next "&". Each is read from the
  // original text and decoded once, and every unit is looked at a bounded number of times.
  std::size_t copied = 0;
  for (std::size_t amp = units.find(u'&'); amp != std::u16string::npos;
       amp = units.find(u'&', amp + 1)) {
    std::size_t end = units.find_first_of(u"&;", amp + 1);
    // An "&" found first ends this candidate, and the loop takes it up as the next one. Finding
    // neither means that no "&" is left, so the loop ends.
    if (end == std::u16string::npos || units[end] != u';') continue;
    std::size_t length = end - amp + 1;
    // Bounds the candidate with its "&" and ";": "&lt;" has 4 units and "&thetasym;" has 10.
    if (length < 4 || length > 10) continue;
    auto unit = decodeReference(std::u16string_view(units).substr(amp, length));
    if (!unit) continue;
    // Copies the untouched text since the last decoded reference. In "&amp;lt;" the first
    // reference puts out "&" and sets copied to 5; the search goes on after its ";", so "lt;" is
    // added as plain text and the result is "&lt;".
    out.append(units, copied, amp - copied);
    out += *unit;
    copied = end + 1;
    amp = end;
  }
  out.append(units, copied);
  return toUTF8(out);
}

std::string tbx_stringBySanitizingAndEscapingForXML(std::string_view text) {
  return cleanedForXML(text, true);
}

std::string tbx_stringBySanitizingToXMLSpec(std::string_view text) {
  return cleanedForXML(text, false);
}

TBXScanner::TBXScanner(std::string_view text)
    : text_(toUTF16(text)), skip_([](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C ||
               c == 0x85 || c == 0xA0 || c == 0x2028 || c == 0x2029;
      }) {}

// Depth counts just the given pair of characters, outside quoted strings. On failure the output
// string is left untouched.
bool TBXScanner::tbx_scanJSONString(std::string* out, char16_t startChar, char16_t endChar) {
  std::size_t start = std::u16string::npos;
  int depth = 0;
  bool inString = false;
  for (; location_ < text_.size(); ++location_) {
    char16_t c = text_[location_];
    // The start character isn't consumed here: it falls through to the counting below, which
    // raises the depth to 1.
    if (start == std::u16string::npos) {
      if (c == startChar) {
        start = location_;
      } else {
        if (skip_ && skip_(c)) continue;
        return false;
      }
    }
    if (inString) {
      // Steps over the escaped unit so that \" doesn't close the string. The bounds test keeps the
      // location from passing the length when a backslash is the last unit.
      if (c == u'\\') {
        if (location_ + 1 < text_.size()) ++location_;
      } else if (c == u'"') {
        inString = false;
      }
      continue;
    }
    if (c == u'"') {
      inString = true;
    } else if (c == startChar) {
      ++depth;
    } else if (c == endChar && --depth == 0) {
      // Returning skips the loop's own increment, so the location is moved past the end character
      // by hand. For "{}" at 0 it becomes 2, and the substring length is 2.
      ++location_;
      if (out) *out = toUTF8(std::u16string_view(text_).substr(start, location_ - start));
      return true;
    }
  }
  return false;
}
