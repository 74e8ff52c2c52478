/*
 * Turns bytes into text and back by repacking bits: an alphabet of 2^n characters carries n bits
 * per character, taken from the high end. Encoding indexes the alphabet, while decoding uses a
 * 128-entry reverse table whose negative entries mark unmapped, padding and ignored characters.
 * The factories build a codec from a validated alphabet and then adjust it with padding or
 * synonyms. Those adjustments rewrite the shared reverse table, so make them before decoding and
 * in an order that lets synonyms and ignored characters find their entries still unmapped.
 */
#include "toolbox/TBXStringEncoding.h"

#include <bit>
#include <cstdio>
#include <numeric>

#include "platform/foundation/Check.h"
#include "platform/foundation/UTF8.h"

namespace {

// The bytes are read as unsigned, because a plain char may be signed and would then make bytes
// from 128 up compare as negative.
bool isASCII(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 128) return false;
  return true;
}

}  // namespace

// padLen_ is the number of characters in the smallest group that ends on a byte boundary. For base
// 32 that is lcm(5, 8) / 5 = 8, for base 64 lcm(6, 8) / 6 = 4.
TBXStringEncoding::TBXStringEncoding(std::string alphabet, int shift)
    : charMap_(std::move(alphabet)),
      shift_(shift),
      mask_((1 << shift) - 1),
      padLen_(std::lcm(shift, 8) / shift) {
  reverseCharMap_.fill(kUnmapped);
  for (std::size_t i = 0; i < charMap_.size(); ++i)
    reverseCharMap_[static_cast<unsigned char>(charMap_[i])] = static_cast<std::int32_t>(i);
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::stringEncodingWithString(
    std::string_view alphabet) {
  std::size_t length = alphabet.size();
  if (!isASCII(alphabet) || length < 2 || length > 128 || !std::has_single_bit(length))
    return nullptr;
  // The ASCII check above keeps every index into this 128-entry array, and into the reverse table
  // built later, in range.
  std::array<bool, 128> seen{};
  for (unsigned char c : alphabet) {
    if (seen[c]) return nullptr;
    seen[c] = true;
  }
  // The length is a power of two, so its trailing zero count is the bits per character: 32 gives
  // 5. The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<TBXStringEncoding>(
      new TBXStringEncoding(std::string(alphabet), std::countr_zero(length)));
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::padded(std::string_view alphabet) {
  auto encoding = stringEncodingWithString(alphabet);
  encoding->setDoPad(true);
  encoding->setPaddingChar('=');
  return encoding;
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::binaryStringEncoding() {
  return stringEncodingWithString("01");
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::hexStringEncoding() {
  auto encoding = stringEncodingWithString("0123456789ABCDEF");
  encoding->addDecodeSynonyms("AaBbCcDdEeFf");
  return encoding;
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::rfc4648Base32StringEncoding() {
  return padded("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::rfc4648Base32HexStringEncoding() {
  return padded("0123456789ABCDEFGHIJKLMNOPQRSTUV");
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::crockfordBase32StringEncoding() {
  auto encoding = stringEncodingWithString("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
  encoding->addDecodeSynonyms("0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz");
  return encoding;
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::rfc4648Base64StringEncoding() {
  return padded("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

std::shared_ptr<TBXStringEncoding> TBXStringEncoding::rfc4648Base64WebsafeStringEncoding() {
  return padded("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

void TBXStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
  std::int32_t current = kUnmapped;
  for (unsigned char c : synonyms) {
    if (c >= 128) continue;
    // A reference, so the assignment below writes the table itself. Entries already marked as
    // padding or ignored are neither changed nor taken as the current value.
    std::int32_t& value = reverseCharMap_[c];
    if (value >= 0)
      current = value;
    else if (value == kUnmapped && current >= 0)
      value = current;
  }
}

void TBXStringEncoding::ignoreCharacters(std::string_view characters) {
  for (unsigned char c : characters) {
    if (c >= 128) continue;
    ZV_DCHECK(reverseCharMap_[c] == kUnmapped && "Character already mapped");
    reverseCharMap_[c] = kIgnored;
  }
}

// The table entry is overwritten whatever it held, so the character must not belong to the
// alphabet.
void TBXStringEncoding::setPaddingChar(char c) {
  paddingChar_ = c;
  if (static_cast<unsigned char>(c) < 128) reverseCharMap_[static_cast<unsigned char>(c)] = kPadding;
}

std::string TBXStringEncoding::encode(const platform::Data& data) const {
  std::size_t count = data.size();
  if (count == 0) return {};
  // Rounds the bit count up to whole characters, then to whole groups when padding. One byte in
  // base 64 gives (8 + 5) / 6 = 2 characters, padded to 4.
  std::size_t outLength = (8 * count + static_cast<std::size_t>(shift_) - 1) / shift_;
  if (doPad_) outLength = (outLength + padLen_ - 1) / padLen_ * padLen_;
  std::string out;
  out.reserve(outLength);
  const std::uint8_t* bytes = data.bytes();
  std::uint32_t buffer = bytes[0];
  int unread = 8;
  std::size_t next = 1;
  while (unread > 0 || next < count) {
    // A character needs at most 7 bits, so one more byte is enough to refill. With the input used
    // up, zero bits fill the last character: "f" (0x66) gives 25, "Z", then the leftover bits 10
    // become 100000, 32, "g".
    if (unread < shift_) {
      if (next < count) {
        buffer = (buffer << 8) | bytes[next++];
        unread += 8;
      } else {
        buffer <<= shift_ - unread;
        unread = shift_;
      }
    }
    unread -= shift_;
    out += charMap_[(buffer >> unread) & static_cast<std::uint32_t>(mask_)];
    // Dropping the bits already written keeps the buffer below 15 bits, so the shifts can't
    // overflow.
    buffer &= (1u << unread) - 1;
  }
  if (doPad_) out.append(outLength - out.size(), paddingChar_);
  return out;
}

std::string TBXStringEncoding::encodeString(std::string_view text) const {
  return encode(platform::Data::fromString(text));
}

std::optional<platform::Data> TBXStringEncoding::decode(std::string_view text) const {
  if (!isASCII(text)) return std::nullopt;
  platform::Data out;
  out.vector().reserve(text.size() * static_cast<std::size_t>(shift_) / 8);
  std::uint32_t buffer = 0;
  int buffered = 0;
  bool sawPadding = false;
  for (unsigned char c : text) {
    std::int32_t value = reverseCharMap_[c];
    if (value == kIgnored) continue;
    if (value == kPadding) {
      sawPadding = true;
      continue;
    }
    if (value < 0 || sawPadding) return std::nullopt;
    // Fewer than 8 bits are pending before this step and at most 7 arrive, so one character
    // completes at most one byte.
    buffer = (buffer << shift_) | (static_cast<std::uint32_t>(value) & mask_);
    buffered += shift_;
    if (buffered >= 8) {
      buffered -= 8;
      out.vector().push_back(static_cast<std::uint8_t>(buffer >> buffered));
      buffer &= (1u << buffered) - 1;
    }
  }
  // The pending bits must be the zeros that encoding fills in. "Zg==" leaves 0000 after its byte
  // and passes; "Zh==" leaves 0001 and fails.
  if (buffer != 0) return std::nullopt;
  return out;
}

std::optional<std::string> TBXStringEncoding::stringByDecoding(std::string_view text) const {
  auto data = decode(text);
  if (!data || !platform::isValidUTF8(data->view())) return std::nullopt;
  return data->toString();
}

std::string TBXStringEncoding::description() const {
  std::string bytes = "<";
  char hex[3];
  for (std::size_t i = 0; i < charMap_.size(); ++i) {
    if (i > 0 && i % 4 == 0) bytes += ' ';
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(charMap_[i]));
    bytes += hex;
  }
  bytes += '>';
  return "<Base" + std::to_string(1 << shift_) + " StringEncoder: " + bytes + ">";
}
