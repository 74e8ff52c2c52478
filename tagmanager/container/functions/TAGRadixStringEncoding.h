#pragma once

// An encoder between bytes and text over an ASCII alphabet of 2^k characters, k bits per
// character: the bytes are read as one bit string, most significant bit first, and each group of
// k bits becomes the character of that value (the last group filled with zero bits). With
// padding on, the output is filled with the padding character up to a whole block of lcm(8, k)
// bits.
//
// Decoding skips ignored characters and padding, refuses unknown characters and value characters
// after padding, and refuses left-over bits that are not all zero. The amount of padding is not
// checked.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

class TAGRadixStringEncoding {
 public:
  // Nothing when the alphabet is not ASCII, its length is not a power of two from 2 to 128, or a
  // character occurs twice.
  static std::shared_ptr<TAGRadixStringEncoding> stringEncodingWithString(
      std::string_view alphabet);

  static std::shared_ptr<TAGRadixStringEncoding> binaryStringEncoding();
  static std::shared_ptr<TAGRadixStringEncoding> hexStringEncoding();
  static std::shared_ptr<TAGRadixStringEncoding> rfc4648Base32StringEncoding();
  static std::shared_ptr<TAGRadixStringEncoding> rfc4648Base32HexStringEncoding();
  static std::shared_ptr<TAGRadixStringEncoding> crockfordBase32StringEncoding();
  static std::shared_ptr<TAGRadixStringEncoding> rfc4648Base64StringEncoding();
  static std::shared_ptr<TAGRadixStringEncoding> rfc4648Base64WebsafeStringEncoding();

  // Each character that has no value yet decodes as the last character before it that has one
  // ("AaBb": "a" as "A", "b" as "B"); characters before the first valued one stay unknown.
  void addDecodeSynonyms(std::string_view synonyms);
  // Marks characters to skip when decoding. A character that already has a value or a mark
  // throws platform::Exception "NSInternalInconsistencyException" ("Character already mapped").
  void ignoreCharacters(std::string_view characters);
  void setPaddingChar(char c);
  void setDoPad(bool doPad) { doPad_ = doPad; }
  bool doPad() const { return doPad_; }

  std::string encode(const platform::Data& data) const { return encode(data.view()); }
  std::string encode(std::string_view bytes) const;
  std::string encodeString(std::string_view text) const { return encode(text); }
  std::optional<platform::Data> decode(std::string_view text) const;
  // The decoded bytes read as UTF-8; nothing when they do not decode or are not UTF-8.
  std::optional<std::string> stringByDecoding(std::string_view text) const;

  std::string description() const;

 private:
  static constexpr int kUnknown = -1;
  static constexpr int kPadding = -2;
  static constexpr int kIgnored = -3;

  explicit TAGRadixStringEncoding(std::string alphabet, int shift);
  static std::shared_ptr<TAGRadixStringEncoding> withPadding(std::string_view alphabet);

  const std::string charMap_;
  std::array<int, 128> reverseCharMap_;
  const int shift_;
  const unsigned mask_;
  const int padLen_;
  bool doPad_ = false;
  std::optional<char> paddingChar_;
};
