/*
 * Converts bytes to Base64 text and back. Both encoders share one routine and differ only in
 * alphabet and padding. The decoder looks characters up in one table covering both alphabets,
 * gathers six bits at a time and emits a byte once eight are there.
 */
#include "platform/foundation/Base64.h"

#include <array>

namespace platform {

namespace {
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  // Written as i + 2 because in.size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Three bytes form 24 bits, cut into four indexes: "Man" gives 19, 22, 5, 46, so "TWFu".
    unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = in.size() - i;
  // One byte left fills two characters, the low four bits being zero: "M" becomes "TQ==", or "TQ"
  // unpadded.
  if (rest == 1) {
    unsigned n = byte(i) << 16;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    unsigned n = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}
}  // namespace

std::string Base64::encode(std::string_view bytes) { return encodeWith(bytes, kStandard, true); }

std::string Base64::encodeURLSafe(std::string_view bytes) {
  return encodeWith(bytes, kURLSafe, false);
}

std::optional<Data> Base64::decode(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) {
      t[static_cast<unsigned char>(kStandard[i])] = i;
      t[static_cast<unsigned char>(kURLSafe[i])] = i;
    }
    return t;
  }();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding) return std::nullopt;  // data after padding
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Bits already emitted are never cleared; they shift off the top, and the 0xFF mask below
    // hides them.
    buffer = buffer << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits & 0xFF));
    }
  }
  // Six bits left over mean a lone last character, as in "T", which cannot hold a byte. "TQ"
  // leaves four, which are dropped.
  if (bits >= 6 || padding > 2) return std::nullopt;
  return Data(std::move(out));
}

}  // namespace platform
