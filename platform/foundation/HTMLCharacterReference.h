#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// A named character reference of HTML 4.01, or "&apos;": its text ("&lt;") and its character.
struct HTMLNamedReference {
  const char* escapeSequence;
  char16_t uchar;
};

// The 253 named references, sorted by character.
std::span<const HTMLNamedReference> htmlNamedReferences();

// A character reference as written in markup.
struct HTMLCharacterReference {
  std::size_t length = 0;  // in bytes, from the "&" through the ";" when there is one
  char32_t value = 0;      // the named character, or the number written (0x110000 for any larger)
  bool numeric = false;
  bool terminated = false;  // ends with ";"
};

// The reference at the front of text, read as browsers read text: "&#" and decimal digits or
// "&#x" and hexadecimal ones, all the digits, with or without ";"; a name of the table with its
// ";"; else the longest name that browsers also take without ";" (those up to U+00FF but
// "apos": "&copy2024" is the copyright sign and "2024"). None when text does not begin with one.
std::optional<HTMLCharacterReference> readHTMLCharacterReference(std::string_view text);

// The character a browser shows for a reference: U+FFFD for the number 0, a surrogate or one
// past U+10FFFF; the numbers 0x80 to 0x9F as windows-1252 reads those bytes.
char32_t htmlDisplayedCharacter(const HTMLCharacterReference& reference);

}  // namespace platform
