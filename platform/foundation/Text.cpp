/*
 * Handles text byte by byte with ASCII rules written out here, so the results do not depend on the
 * locale; the functions that shorten text return views into the caller's buffer, and those that
 * change case return new strings.
 */
#include "platform/foundation/Text.h"

#include <algorithm>

namespace platform {

namespace {

// Bytes outside A to Z, including those of multi-byte UTF-8 sequences, come back unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isASCIISpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

std::string asciiUppercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), asciiUpper);
  return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

std::string_view trimmedWhitespace(std::string_view text) {
  while (!text.empty() && isASCIISpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isASCIISpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The text is longer than maxBytes here, so text[end] is in range. For "a€" cut at 3, end steps
  // from 3 to 2 to 1, where the lead byte stands, leaving "a".
  std::size_t end = maxBytes;
  // Back off the continuation bytes of a sequence the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool textBoolValue(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isASCIISpace(text[start])) ++start;
  // Empty or all-blank text counts as false, and this keeps the next read in range.
  if (start == text.size()) return false;
  const char first = text[start];
  return first == 'Y' || first == 'y' || first == 'T' || first == 't' ||
         (first >= '1' && first <= '9');
}

}  // namespace platform
