#include "cli/TerminalText.h"

#include <cstdio>

#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace TerminalText {

std::string clean(std::string_view text, bool keepTabs) {
  return platform::replacingControlCharacters(text, keepTabs);
}

std::string errorLine(std::string_view text) {
  std::string line = clean(text);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() <= kMaxErrorLineBytes) return line;
  constexpr std::string_view kCut = "...";
  const std::size_t room = kMaxErrorLineBytes - kCut.size();
  const std::size_t headBytes = room / 3;
  // The end starts at a character's first byte (the cleaned line is well-formed UTF-8).
  std::size_t tail = line.size() - (room - headBytes);
  while (tail < line.size() && (static_cast<unsigned char>(line[tail]) & 0xC0) == 0x80) ++tail;
  return std::string(platform::utf8Prefix(line, headBytes)) + std::string(kCut) + line.substr(tail);
}

std::string escapeJSONControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    char escape[8];
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", next);
      out += escape;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace TerminalText
