/*
 * Reads localisation tables from text and writes them back. Data with a UTF-16 byte order mark is
 * first turned into UTF-8, so both kinds of input reach the same parser, which walks the text once
 * and hands each entry to set(). The table keeps a map for lookup and a list of keys for order,
 * and set() keeps the two in step.
 */
#include "platform/foundation/StringsTable.h"

#include <optional>

#include "platform/foundation/UTF8.h"

namespace platform {

namespace {

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool isBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == ':' || c == '/' || c == '$';
}

// The line goes into the info as a number as well as into the message, so callers need not parse
// the text.
Error parseError(int line, const std::string& what) {
  ValueMap info{
      {kLocalizedDescriptionKey, "Strings table line " + std::to_string(line) + ": " + what},
      {"line", line}};
  return Error(kCocoaErrorDomain, StringsTable::kStringsTableParseError, Value(std::move(info)));
}

// A cursor over the text, good for one run: i_ is a byte offset and line_ counts from 1. It holds
// only a view, so the text must outlive it, but the strings it gives the table are copies.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<StringsTable> run() {
    StringsTable table;
    for (;;) {
      if (auto error = skipSpace()) return *error;
      if (atEnd()) break;
      auto key = token();
      if (!key) return key.error();
      if (auto error = skipSpace()) return *error;
      std::string value;
      // At the end of the text peek() gives '\0', which matches neither sign and falls through to
      // the error.
      if (peek() == ';') {
        value = *key;
      } else if (peek() == '=') {
        ++i_;
        if (auto error = skipSpace()) return *error;
        auto v = token();
        if (!v) return v.error();
        value = std::move(v).value();
        if (auto error = skipSpace()) return *error;
        if (peek() != ';') return unexpected("expected ';'");
      } else {
        return unexpected("expected '=' or ';'");
      }
      // Steps over the ';' that both accepted forms end on.
      ++i_;
      table.set(std::move(key).value(), std::move(value));
    }
    return table;
  }

 private:
  bool atEnd() const { return i_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[i_]; }

  Error unexpected(const std::string& what) const {
    if (atEnd()) return parseError(line_, what + " before the end of the text");
    return parseError(line_, what + ", found '" + std::string(1, s_[i_]) + "'");
  }

  std::optional<Error> skipSpace() {
    while (!atEnd()) {
      char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (s_.substr(i_, 2) == "//") {
        while (!atEnd() && s_[i_] != '\n') ++i_;
      } else if (s_.substr(i_, 2) == "/*") {
        // Kept because line_ moves on while the comment is read, and the error should name the
        // line where it opened.
        int start = line_;
        i_ += 2;
        for (;;) {
          if (atEnd()) return parseError(start, "unterminated comment");
          if (s_.substr(i_, 2) == "*/") {
            i_ += 2;
            break;
          }
          if (s_[i_] == '\n') ++line_;
          ++i_;
        }
      } else {
        break;
      }
    }
    return std::nullopt;
  }

  // A bare token may hold "//", as in a//b, because comments are only looked for between tokens.
  Result<std::string> token() {
    if (peek() == '"') return quoted();
    std::size_t start = i_;
    while (!atEnd() && isBareChar(s_[i_])) ++i_;
    if (i_ == start) return unexpected("expected a quoted string");
    return std::string(s_.substr(start, i_ - start));
  }

  // Reads four hex digits as one UTF-16 unit, "00e9" giving 14 * 16 + 9 = 0xE9. The cursor moves
  // only on success.
  std::optional<char32_t> hexUnit() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    char32_t unit = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    i_ += 4;
    return unit;
  }

  Result<std::string> quoted() {
    int start = line_;
    ++i_;
    std::string out;
    for (;;) {
      if (atEnd()) return parseError(start, "unterminated string");
      char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\n') ++line_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return parseError(start, "unterminated string");
      char e = s_[i_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '0':
          out += '\0';
          break;
        case 'U':
        case 'u': {
          auto unit = hexUnit();
          if (!unit) return parseError(line_, "\\U needs four hex digits");
          char32_t code = *unit;
          if (isHighSurrogate(code) && (s_.substr(i_, 2) == "\\U" || s_.substr(i_, 2) == "\\u")) {
            std::size_t save = i_;
            i_ += 2;
            auto low = hexUnit();
            if (low && isLowSurrogate(*low)) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              i_ = save;
            }
          }
          // A surrogate left alone has no UTF-8 form, so the replacement character stands in.
          if (isHighSurrogate(code) || isLowSurrogate(code)) code = 0xFFFD;
          appendUTF8(out, code);
          break;
        }
        case '\n':
          // This newline was read as the escaped character, past the count above, so it is counted
          // here.
          ++line_;
          out += '\n';
          break;
        default:
          // \" \\ \' and any other escaped character stand for themselves.
          out += e;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;
};

// UTF-16 with a byte order mark to UTF-8; nullopt when the data is not UTF-16 with a BOM.
std::optional<Result<std::string>> decodeUtf16(const Data& data) {
  // An empty optional means "not UTF-16, try UTF-8", while an error inside it means the mark was
  // there but the data is broken.
  if (data.size() < 2) return std::nullopt;
  const std::uint8_t* b = data.bytes();
  bool little = b[0] == 0xFF && b[1] == 0xFE;
  bool big = b[0] == 0xFE && b[1] == 0xFF;
  if (!little && !big) return std::nullopt;
  if (data.size() % 2 != 0) return Result<std::string>(parseError(1, "odd length of UTF-16 text"));
  std::string out;
  std::size_t n = data.size() / 2;
  auto unitAt = [&](std::size_t k) -> char32_t {
    // The bytes E9 00 in little order and 00 E9 in big order both give 0x00E9.
    return little ? (b[2 * k] | (b[2 * k + 1] << 8)) : ((b[2 * k] << 8) | b[2 * k + 1]);
  };
  // Unit 0 is the byte order mark.
  for (std::size_t k = 1; k < n; ++k) {
    char32_t c = unitAt(k);
    if (isHighSurrogate(c) && k + 1 < n && isLowSurrogate(unitAt(k + 1))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(k + 1) - 0xDC00);
      ++k;
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
      c = 0xFFFD;
    }
    appendUTF8(out, c);
  }
  return Result<std::string>(std::move(out));
}

// Escapes just what quoted() turns back; other bytes, multibyte UTF-8 among them, pass unchanged.
void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

}  // namespace

Result<StringsTable> StringsTable::parse(std::string_view utf8) {
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  return Parser(utf8).run();
}

Result<StringsTable> StringsTable::parse(const Data& data) {
  if (auto utf16 = decodeUtf16(data)) {
    if (!*utf16) return utf16->error();
    return parse(std::string_view(utf16->value()));
  }
  return parse(data.view());
}

// The pointer survives adding other keys, since the map does not move its entries, but setting the
// same key again changes the text behind it.
const std::string* StringsTable::find(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : &it->second;
}

std::string StringsTable::lookup(std::string_view key, std::string_view fallback) const {
  const std::string* value = find(key);
  return value ? *value : std::string(fallback);
}

void StringsTable::set(std::string key, std::string value) {
  // The key is copied here because it is still needed for the list below.
  auto [it, inserted] = values_.insert_or_assign(key, std::move(value));
  // A repeated key keeps its first place and only its value changes.
  if (inserted) keys_.push_back(std::move(key));
}

std::string StringsTable::serialize() const {
  std::string out;
  for (const auto& key : keys_) {
    appendQuoted(out, key);
    out += " = ";
    // at() finds each listed key because set() adds to the list only after the map.
    appendQuoted(out, values_.at(key));
    out += ";\n";
  }
  return out;
}

}  // namespace platform
