#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// The length in bytes of the well-formed UTF-8 character at the front of text, with its code
// point in `point`; 0 when the front byte does not begin one (a stray continuation byte, an
// overlong form, a surrogate, a code point past U+10FFFF, a sequence cut short) or text is empty.
std::size_t decodeUTF8(std::string_view text, char32_t& point);

// Appends the UTF-8 bytes of a code point up to U+10FFFF (a surrogate is written as it is: the
// caller replaces what it does not want).
void appendUTF8(std::string& out, char32_t point);

// The bytes as UTF-8 text, each byte that does not begin a well-formed character replaced by
// U+FFFD.
std::string lossyUTF8(std::string_view bytes);

// The marks, embeddings, overrides and isolates that reorder the text around them (U+061C,
// U+200E, U+200F, U+202A-U+202E, U+2066-U+2069; a right-to-left override shows the rest of a
// title backwards).
bool isBidiControl(char32_t point);
// A control character: C0, DEL, C1 or a bidirectional control.
bool isControlCharacter(char32_t point);

// The text with every control character (C0, DEL, C1 and the bidirectional embeddings,
// overrides and isolates U+202A-U+202E, U+2066-U+2069) and every byte that is not part of a
// UTF-8 character replaced: blanks (tab, line breaks, vertical tab, form feed) by a space (a tab
// stays when keepTabs), the others by U+FFFD. For text from outside that reaches a terminal or
// a file name.
std::string replacingControlCharacters(std::string_view text, bool keepTabs = false);

}  // namespace platform
