/*
 * Turns UTF-8 text into UTF-16 units or cuts it to a number of them; both walk the text through
 * one helper, so they agree on how malformed bytes count.
 */
#include "kits/tally/CRKUTF16.h"

#include "platform/foundation/UTF8.h"

namespace {

// Calls back with each character's byte length and code point until it answers false.
template <class Visit>
void forEachCharacter(std::string_view text, Visit visit) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    std::size_t length = platform::decodeUTF8(text.substr(at), point);
    // Stepping one byte keeps the loop moving; a length of 0 would never end it.
    if (length == 0) {
      length = 1;
      point = 0xFFFD;
    }
    if (!visit(at, length, point)) return;
    at += length;
  }
}

}  // namespace

std::u16string CRKUTF16(std::string_view text) {
  std::u16string units;
  forEachCharacter(text, [&](std::size_t, std::size_t, char32_t point) {
    // U+1F600 leaves 0xF600, giving the pair D83D DE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
    return true;
  });
  return units;
}

std::string_view CRKUTF16Prefix(std::string_view text, std::size_t units) {
  std::size_t end = 0;
  std::size_t counted = 0;
  forEachCharacter(text, [&](std::size_t at, std::size_t length, char32_t point) {
    counted += point >= 0x10000 ? 2 : 1;
    // Stops before the character that would overflow, so a pair is never split.
    if (counted > units) return false;
    end = at + length;
    return true;
  });
  return text.substr(0, end);
}
