/*
 * Converts bytes to text and back by shifting bits through a small integer buffer. The factories
 * supply an alphabet, from which the constructor derives the bits per character, a mask and a
 * 128-entry reverse table: an entry of 0 or more is a character's value, a negative one a mark.
 * encode indexes the alphabet, decode the reverse table. Synonyms, ignored characters and the
 * padding character change that table, so they must be set before the text that relies on them is
 * decoded.
 */
#include "tagmanager/container/functions/TAGRadixStringEncoding.h"

#include <numeric>

#include "platform/foundation/Exception.h"
#include "platform/foundation/UTF8.h"

namespace {

// A plain char may be signed, so the UTF-8 byte 0xC3 could compare as negative and pass; the cast
// makes it 195.
bool isAscii(char c) { return static_cast<unsigned char>(c) < 128; }
std::size_t indexOf(char c) { return static_cast<unsigned char>(c); }

}  // namespace

// Expects an alphabet already checked by stringEncodingWithString, as the table is indexed without
// a test. padLen_ is the characters in a padded block: shift 6 gives lcm(8, 6) / 6 = 4, shift 5
// gives 40 / 5 = 8.
TAGRadixStringEncoding::TAGRadixStringEncoding(std::string alphabet, int shift)
    : charMap_(std::move(alphabet)),
      shift_(shift),
      mask_((1u << shift) - 1),
      padLen_(std::lcm(8, shift) / shift) {
  reverseCharMap_.fill(kUnknown);
  for (std::size_t i = 0; i < charMap_.size(); ++i) {
    reverseCharMap_[indexOf(charMap_[i])] = static_cast<int>(i);
  }
}

std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::stringEncodingWithString(
    std::string_view alphabet) {
  const std::size_t length = alphabet.size();
  // A power of two has one bit set: 64 & 63 is 0, while 6 & 5 is 4 and is refused.
  if (length < 2 || length > 128 || (length & (length - 1)) != 0) return nullptr;
  std::array<bool, 128> seen{};
  for (char c : alphabet) {
    if (!isAscii(c) || seen[indexOf(c)]) return nullptr;
    seen[indexOf(c)] = true;
  }
  int shift = 0;
  while ((std::size_t{1} << shift) < length) ++shift;
  // The constructor is private, out of reach of std::make_shared.
  return std::shared_ptr<TAGRadixStringEncoding>(
      new TAGRadixStringEncoding(std::string(alphabet), shift));
}

// Needs a valid alphabet without '=': the new encoding is used unchecked, and the padding mark
// would replace the value of '='.
std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::withPadding(
    std::string_view alphabet) {
  auto encoding = stringEncodingWithString(alphabet);
  encoding->setPaddingChar('=');
  encoding->setDoPad(true);
  return encoding;
}

std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::binaryStringEncoding() {
  return stringEncodingWithString("01");
}

std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::hexStringEncoding() {
  auto encoding = stringEncodingWithString("0123456789ABCDEF");
  encoding->addDecodeSynonyms("AaBbCcDdEeFf");
  return encoding;
}

std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::rfc4648Base32StringEncoding() {
  return withPadding("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
}

std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::rfc4648Base32HexStringEncoding() {
  return withPadding("0123456789ABCDEFGHIJKLMNOPQRSTUV");
}

std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::crockfordBase32StringEncoding() {
  auto encoding = stringEncodingWithString("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
  // The digits lead their look-alikes: "o" and "O" take the value of "0", and "i", "I", "l" and
  // "L" that of "1".
  encoding->addDecodeSynonyms("0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz");
  return encoding;
}

std::shared_ptr<TAGRadixStringEncoding> TAGRadixStringEncoding::rfc4648Base64StringEncoding() {
  return withPadding("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

std::shared_ptr<TAGRadixStringEncoding>
TAGRadixStringEncoding::rfc4648Base64WebsafeStringEncoding() {
  return withPadding("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

void TAGRadixStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
  int running = kUnknown;
  for (char c : synonyms) {
    if (!isAscii(c)) continue;
    int& entry = reverseCharMap_[indexOf(c)];
    // Marks are negative, so an ignored or padding character counts as having no value and is
    // overwritten.
    if (entry >= 0) {
      running = entry;
    } else {
      entry = running;
    }
  }
}

void TAGRadixStringEncoding::ignoreCharacters(std::string_view characters) {
  for (char c : characters) {
    if (!isAscii(c)) continue;
    int& entry = reverseCharMap_[indexOf(c)];
    // A character listed twice throws at its second occurrence; those before the clash stay
    // marked.
    if (entry != kUnknown) {
      throw platform::Exception("NSInternalInconsistencyException", "Character already mapped");
    }
    entry = kIgnored;
  }
}

void TAGRadixStringEncoding::setPaddingChar(char c) {
  if (!isAscii(c)) return;
  paddingChar_ = c;
  reverseCharMap_[indexOf(c)] = kPadding;
}

std::string TAGRadixStringEncoding::encode(std::string_view bytes) const {
  std::string out;
  if (bytes.empty()) return out;
  // Rounds up to whole characters, then to whole blocks: 2 bytes at shift 6 give (16 + 5) / 6 = 3,
  // padded to 4.
  std::size_t length = (bytes.size() * 8 + shift_ - 1) / shift_;
  if (doPad_ && paddingChar_) length = (length + padLen_ - 1) / padLen_ * padLen_;
  out.reserve(length);

  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = buffer << 8 | byte;
    bits += 8;
    while (bits >= shift_) {
      bits -= shift_;
      // The mask drops higher bits that an earlier turn of this loop has already written.
      out += charMap_[(buffer >> bits) & mask_];
    }
    // Keeps just the unwritten bits, fewer than shift_, so the buffer never holds more than 14
    // bits.
    buffer &= (1u << bits) - 1;
  }
  // Fills the last group with zeros on the right: "ab" at shift 6 leaves 0010, which becomes
  // 001000 = 8, the "I" of "YWI=".
  if (bits > 0) out += charMap_[(buffer << (shift_ - bits)) & mask_];
  if (doPad_ && paddingChar_) out.append(length - out.size(), *paddingChar_);
  return out;
}

std::optional<platform::Data> TAGRadixStringEncoding::decode(std::string_view text) const {
  platform::Data out;
  unsigned buffer = 0;
  int bits = 0;
  bool padded = false;
  for (char c : text) {
    if (!isAscii(c)) return std::nullopt;
    const int value = reverseCharMap_[indexOf(c)];
    if (value == kIgnored) continue;
    if (value == kUnknown) return std::nullopt;
    if (value == kPadding) {
      padded = true;
      continue;
    }
    if (padded) return std::nullopt;
    buffer = buffer << shift_ | static_cast<unsigned>(value);
    bits += shift_;
    // At most 7 bits wait here and a character adds at most 7, so one byte at a time is enough.
    if (bits >= 8) {
      bits -= 8;
      const auto byte = static_cast<std::uint8_t>(buffer >> bits);
      out.append(&byte, 1);
      buffer &= (1u << bits) - 1;
    }
  }
  // In the RFC 4648 Base64 alphabet "YWI=" leaves two zero bits and decodes; "YWJ=" leaves 01 and
  // is refused.
  if (buffer != 0) return std::nullopt;
  return out;
}

std::optional<std::string> TAGRadixStringEncoding::stringByDecoding(std::string_view text) const {
  auto data = decode(text);
  if (!data || !platform::isValidUTF8(data->view())) return std::nullopt;
  return data->toString();
}

std::string TAGRadixStringEncoding::description() const {
  return "<Base" + std::to_string(1 << shift_) + " StringEncoder: " + charMap_ + ">";
}
