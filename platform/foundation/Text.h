#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Text helpers for protocol text (schemes, hosts, header names, methods, language tags). Case is
// changed for the ASCII letters only, whatever the process's locale.
std::string asciiLowercase(std::string_view text);
std::string asciiUppercase(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
// Without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trimmedWhitespace(std::string_view text);
// The longest start of `text` of at most maxBytes bytes that does not cut a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);
// A switch given as text (an environment variable): true when, after leading white space, it
// begins with Y, y, T, t or a digit 1 to 9 ("yes", "True", "1"); false otherwise.
bool textBoolValue(std::string_view text);

}  // namespace platform
