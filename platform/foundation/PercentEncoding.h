#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The ASCII characters that percent-encoding leaves as they are; every other byte (all non-ASCII
// bytes included) is written as "%" and two upper-case hex digits.
class URLCharacterSet {
 public:
  constexpr URLCharacterSet() = default;
  // ASCII letters and digits plus the given characters.
  static URLCharacterSet alphanumericsAnd(std::string_view extra);

  // The platform's sets for each URL component.
  static const URLCharacterSet& URLUserAllowed();
  static const URLCharacterSet& URLPasswordAllowed();
  static const URLCharacterSet& URLHostAllowed();
  static const URLCharacterSet& URLPathAllowed();
  static const URLCharacterSet& URLQueryAllowed();
  static const URLCharacterSet& URLFragmentAllowed();
  // The unreserved characters of RFC 3986 only (letters, digits, "-._~"): the strict escaping of
  // URL arguments and form bodies, where all of "!*'();:@&=+$,/?%#[]" are escaped.
  static const URLCharacterSet& unreserved();
  // The legacy whole-URL escaping: escapes spaces, controls, non-ASCII and the characters that
  // may never stand in a URL ("\"%<>\\^`{|}"), and leaves reserved ones ("/?&=:+#...") alone.
  static const URLCharacterSet& legacyURLAllowed();
  // The RFC 2396 URI characters: like the legacy set but "#" and "[]" are escaped as well.
  static const URLCharacterSet& uriAllowed();

  bool contains(char c) const {
    auto u = static_cast<unsigned char>(c);
    return u < 128 && (bits_[u >> 6] >> (u & 63) & 1);
  }
  URLCharacterSet adding(std::string_view chars) const;
  URLCharacterSet removing(std::string_view chars) const;

 private:
  std::uint64_t bits_[2] = {0, 0};
};

class PercentEncoding {
 public:
  // Escapes every byte outside the allowed set (the percent sign itself unless allowed).
  static std::string encode(std::string_view text, const URLCharacterSet& allowed);
  // application/x-www-form-urlencoded: the unreserved set, with a space written as "+".
  static std::string encodeForm(std::string_view text);
  // Replaces every escape; nullopt when an escape is malformed or the result is not UTF-8.
  static std::optional<std::string> decode(std::string_view text);
  // Reads "+" as a space, then decodes.
  static std::optional<std::string> decodeForm(std::string_view text);
};

}  // namespace platform
