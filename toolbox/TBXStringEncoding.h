#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"

// A codec between bytes and text for any power-of-two radix from 2 to 128. The alphabet gives the
// radix and the character of each value; the same table encodes and decodes, with optional
// padding, extra accepted spellings (synonyms) and characters skipped while decoding.
class TBXStringEncoding {
 public:
  static std::shared_ptr<TBXStringEncoding> binaryStringEncoding();
  static std::shared_ptr<TBXStringEncoding> hexStringEncoding();
  static std::shared_ptr<TBXStringEncoding> rfc4648Base32StringEncoding();
  static std::shared_ptr<TBXStringEncoding> rfc4648Base32HexStringEncoding();
  static std::shared_ptr<TBXStringEncoding> crockfordBase32StringEncoding();
  static std::shared_ptr<TBXStringEncoding> rfc4648Base64StringEncoding();
  static std::shared_ptr<TBXStringEncoding> rfc4648Base64WebsafeStringEncoding();

  // Null when the alphabet is not ASCII, its length is not a power of two from 2 to 128, or a
  // character appears twice. Padding starts off, with no padding character.
  static std::shared_ptr<TBXStringEncoding> stringEncodingWithString(std::string_view alphabet);

  // Walks the text in order: a character that already has a value makes it the current one;
  // every character without one takes the current value. Characters before the first one with
  // a value stay unmapped.
  void addDecodeSynonyms(std::string_view synonyms);
  // The characters are skipped when decoding; each must have no meaning yet.
  void ignoreCharacters(std::string_view characters);

  bool doPad() const { return doPad_; }
  void setDoPad(bool doPad) { doPad_ = doPad; }
  void setPaddingChar(char c);

  std::string encode(const platform::Data& data) const;
  // The text's UTF-8 bytes, encoded.
  std::string encodeString(std::string_view text) const;
  // Null for a character outside the encoding, a data character after padding, or leftover
  // bits that are not all zero. The number and place of padding characters are not checked.
  std::optional<platform::Data> decode(std::string_view text) const;
  // The decoded bytes as UTF-8 text; null when they are not UTF-8.
  std::optional<std::string> stringByDecoding(std::string_view text) const;

  // "<Base64 StringEncoder: <41424344 ...>>": the radix and the alphabet's bytes.
  std::string description() const;

 private:
  static constexpr int kUnmapped = -1;
  static constexpr int kPadding = -2;
  static constexpr int kIgnored = -3;

  TBXStringEncoding(std::string alphabet, int shift);
  static std::shared_ptr<TBXStringEncoding> padded(std::string_view alphabet);

  std::string charMap_;
  std::array<std::int32_t, 128> reverseCharMap_;
  int shift_;
  int mask_;
  bool doPad_ = false;
  char paddingChar_ = 0;
  int padLen_;
};
