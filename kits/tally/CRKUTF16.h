#pragma once

#include <string>
#include <string_view>

// Text as UTF-16 units, the units the kit's limits and hashes count; a byte that begins no UTF-8
// character counts as one unit (U+FFFD).
std::u16string CRKUTF16(std::string_view text);
// The longest prefix of the text that has at most `units` UTF-16 units and ends between
// characters.
std::string_view CRKUTF16Prefix(std::string_view text, std::size_t units);
