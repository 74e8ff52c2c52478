/*
 * Escapes and unescapes text byte by byte, with a URLCharacterSet deciding which bytes stay as
 * they are. A set is a 128-bit map held in two words, and the named sets are built from
 * alphanumericsAnd on first use and then shared. The form variants wrap encode and decode and only
 * add the exchange between space and plus.
 */
#include "platform/foundation/PercentEncoding.h"

#include "platform/foundation/UTF8.h"

namespace platform {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

URLCharacterSet URLCharacterSet::alphanumericsAnd(std::string_view extra) {
  URLCharacterSet set;
  for (char c = '0'; c <= '9'; ++c) set = set.adding(std::string_view(&c, 1));
  for (char c = 'a'; c <= 'z'; ++c) {
    char upper = static_cast<char>(c - 'a' + 'A');
    set = set.adding(std::string_view(&c, 1)).adding(std::string_view(&upper, 1));
  }
  return set.adding(extra);
}

// Works on a copy, so the shared static sets can be extended without changing them. 'a' is 97,
// which lands in word 1 at bit 33. Bytes from 128 up are skipped because they would index past the
// two words.
URLCharacterSet URLCharacterSet::adding(std::string_view chars) const {
  URLCharacterSet set = *this;
  for (char c : chars) {
    auto u = static_cast<unsigned char>(c);
    if (u < 128) set.bits_[u >> 6] |= std::uint64_t{1} << (u & 63);
  }
  return set;
}

URLCharacterSet URLCharacterSet::removing(std::string_view chars) const {
  URLCharacterSet set = *this;
  for (char c : chars) {
    auto u = static_cast<unsigned char>(c);
    if (u < 128) set.bits_[u >> 6] &= ~(std::uint64_t{1} << (u & 63));
  }
  return set;
}

const URLCharacterSet& URLCharacterSet::URLUserAllowed() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const auto set = alphanumericsAnd("!$&'()*+,-.;=_~");
  return set;
}
const URLCharacterSet& URLCharacterSet::URLPasswordAllowed() { return URLUserAllowed(); }
const URLCharacterSet& URLCharacterSet::URLHostAllowed() {
  static const auto set = alphanumericsAnd("!$&'()*+,-.:;=[]_~");
  return set;
}
const URLCharacterSet& URLCharacterSet::URLPathAllowed() {
  static const auto set = alphanumericsAnd("!$&'()*+,-./:=@_~");
  return set;
}
const URLCharacterSet& URLCharacterSet::URLQueryAllowed() {
  static const auto set = alphanumericsAnd("!$&'()*+,-./:;=?@_~");
  return set;
}
const URLCharacterSet& URLCharacterSet::URLFragmentAllowed() { return URLQueryAllowed(); }
const URLCharacterSet& URLCharacterSet::unreserved() {
  static const auto set = alphanumericsAnd("-._~");
  return set;
}
const URLCharacterSet& URLCharacterSet::legacyURLAllowed() {
  static const auto set = alphanumericsAnd("-_.!~*'();/?:@&=+$,#[]");
  return set;
}
const URLCharacterSet& URLCharacterSet::uriAllowed() {
  static const auto set = alphanumericsAnd("-_.!~*'();/?:@&=+$,");
  return set;
}

std::string PercentEncoding::encode(std::string_view text, const URLCharacterSet& allowed) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (allowed.contains(c)) {
      out += c;
    } else {
      // Where char is signed, a non-ASCII byte is negative and would give a wrong index. As
      // unsigned, 0xC3 splits into 12 and 3 and is written "%C3".
      auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string PercentEncoding::encodeForm(std::string_view text) {
  // Space is let through so that the loop below can turn it into a plus. A plus in the text is
  // outside the set and is already "%2B" by then, so the two can't be confused.
  static const auto allowed = URLCharacterSet::unreserved().adding(" ");
  std::string out = encode(text, allowed);
  for (char& c : out)
    if (c == ' ') c = '+';
  return out;
}

std::optional<std::string> PercentEncoding::decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "ab%2" the sign is at 2 and the size is 4, so 4 >= 4 refuses
    // it.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    // Together with the loop's own step this passes the whole escape. Decoded output isn't scanned
    // again, so "%2525" becomes "%25" and not "%".
    i += 2;
  }
  // Checked once at the end because one character may span several escapes, as in "%C3%A9", whose
  // single bytes aren't valid alone.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> PercentEncoding::decodeForm(std::string_view text) {
  // Pluses are replaced before decoding; done afterwards, a plus that came from "%2B" would be
  // turned into a space as well.
  std::string plain(text);
  for (char& c : plain)
    if (c == '+') c = ' ';
  return decode(plain);
}

}  // namespace platform
