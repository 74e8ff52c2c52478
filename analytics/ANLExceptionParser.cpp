/*
 * Reduces an exception to its name and a list of symbols, cut to a length limit. Each call-stack
 * line is split at blanks, its symbol is picked by position, and the symbols are appended until
 * the frames or the allowance run out. All the helpers work on UTF-8 bytes.
 */
#include "analytics/ANLExceptionParser.h"

#include <vector>

namespace {

std::vector<std::string_view> splitAtBlanks(std::string_view line) {
  std::vector<std::string_view> pieces;
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  std::size_t start = 0;
  while ((start = line.find_first_not_of(kBlanks, start)) != std::string_view::npos) {
    std::size_t end = line.find_first_of(kBlanks, start);
    pieces.push_back(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
    // After the last piece this is npos, from which the next search finds nothing, so the loop
    // ends.
    start = end;
  }
  return pieces;
}

// The number of bytes of the first `characters` characters of a UTF-8 text.
std::size_t prefixBytes(const std::string& text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "aéb" and two
    // characters the result is 3, the offset of "b".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == characters) return i;
  }
  return text.size();
}

std::size_t characterCount(const std::string& text) { return prefixBytes(text, SIZE_MAX); }

}  // namespace

std::optional<std::string> ANLExceptionParser::symbolFromStackFrame(std::string_view line) {
  auto pieces = splitAtBlanks(line);
  if (pieces.size() < 4) return std::nullopt;
  if (pieces[3] == "+[NSException") return std::nullopt;
  // With "main + 42" the fifth piece is "+", so the symbol is whole; with "-[Foo bar:] + 42" it is
  // "bar:]" and gets joined.
  if (pieces.size() == 4 || pieces[4] == "+") return std::string(pieces[3]);
  return std::string(pieces[3]) + " " + std::string(pieces[4]);
}

std::string ANLExceptionParser::exceptionDescription(const platform::Exception& exception,
                                                     unsigned maxLength) {
  return exceptionDescription(exception.name(), exception.callStackSymbols(), maxLength);
}

std::string ANLExceptionParser::exceptionDescription(
    const std::string& name, const std::vector<std::string>& callStackSymbols, unsigned maxLength) {
  std::string text = name;
  bool traced = false;
  for (std::size_t i = 2; i < callStackSymbols.size(); ++i) {
    if (maxLength != 0 && characterCount(text) >= maxLength) break;
    auto symbol = symbolFromStackFrame(callStackSymbols[i]);
    if (!symbol) continue;
    // The heading waits for the first usable symbol, so a stack without one yields the name alone.
    if (!traced) text += "\nTrace:";
    traced = true;
    text += "\n" + *symbol;
  }
  // Cuts at the start of a character, so a multi-byte sequence is never split.
  if (maxLength != 0) text.resize(prefixBytes(text, maxLength));
  return text;
}
