/*
 * Makes text fit to print on a terminal or inside JSON output. An error line is cleaned before it
 * is measured, so the cut works on the bytes that will be printed, and the length limit is read
 * afresh at each call. JSON takes a separate path that escapes characters instead of replacing
 * them, which keeps the value a parser reads.
 */
#include "cli/TerminalText.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace TerminalText {

std::string clean(std::string_view text, bool keepTabs) {
  return platform::replacingControlCharacters(text, keepTabs);
}

std::string errorLine(std::string_view text) {
  std::string line = clean(text);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  const std::uint64_t longest = platform::Limits::current().texts.errorLineBytes;
  if (line.size() <= longest) return line;
  constexpr std::string_view kCut = "...";
  // Returning here also keeps the unsigned subtraction below from wrapping round.
  if (longest <= kCut.size()) return std::string(platform::utf8Prefix(line, longest));
  const std::size_t room = longest - kCut.size();
  // A third of the room goes to the start and the rest to the end: a room of 9 bytes gives 3 and
  // 6.
  const std::size_t headBytes = room / 3;
  // The end starts at a character's first byte (the cleaned line is well-formed UTF-8).
  std::size_t tail = line.size() - (room - headBytes);
  while (tail < line.size() && (static_cast<unsigned char>(line[tail]) & 0xC0) == 0x80) ++tail;
  return std::string(platform::utf8Prefix(line, headBytes)) + std::string(kCut) + line.substr(tail);
}

std::string escapeJSONControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  while (!json.empty()) {
    char32_t point = 0;
    const std::size_t length = platform::decodeUTF8(json, point);
    // The C0 controls (and a byte of no character) are left to the writer.
    if (length > 0 && point >= 0x7F && platform::isControlCharacter(point)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
      out += escape;
    } else {
      // A length of 0 still takes one byte, so the loop moves on and ends on malformed input too.
      out.append(json.substr(0, std::max<std::size_t>(1, length)));
    }
    json.remove_prefix(std::max<std::size_t>(1, length));
  }
  return out;
}

}  // namespace TerminalText
