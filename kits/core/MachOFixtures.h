#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small Mach-O files for the reader's tests, benchmarks and fuzz seeds.
namespace machofixture {

using Bytes = std::vector<std::uint8_t>;

inline void putWord(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void putBigWord(Bytes& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A thin 64-bit file with a UUID command (16 bytes of `uuidByte`) and a version-minimum
// command (minimum 8.0.0, SDK 9.3.0).
inline Bytes thin64(std::int32_t cputype, std::int32_t cpusubtype, std::uint8_t uuidByte) {
  Bytes out;
  putWord(out, 0xFEEDFACF);
  putWord(out, static_cast<std::uint32_t>(cputype));
  putWord(out, static_cast<std::uint32_t>(cpusubtype));
  putWord(out, 2);   // executable
  putWord(out, 2);   // command count
  putWord(out, 40);  // size of the commands
  putWord(out, 0);
  putWord(out, 0);
  putWord(out, 27);
  putWord(out, 24);
  for (int i = 0; i < 16; ++i) out.push_back(uuidByte);
  putWord(out, 37);
  putWord(out, 16);
  putWord(out, 0x00080000);
  putWord(out, 0x00090300);
  return out;
}

// A 32-bit thin file like thin64.
inline Bytes thin32(std::int32_t cputype, std::int32_t cpusubtype, std::uint8_t uuidByte) {
  Bytes out = thin64(cputype, cpusubtype, uuidByte);
  out[0] = 0xCE;
  out.erase(out.begin() + 28, out.begin() + 32);  // the 32-bit header has no reserved word
  return out;
}

// A universal file holding the slices at 4096-byte offsets.
inline Bytes universal(const std::vector<Bytes>& slices,
                       const std::vector<std::pair<std::int32_t, std::int32_t>>& cpus) {
  Bytes out;
  putBigWord(out, 0xCAFEBABE);
  putBigWord(out, static_cast<std::uint32_t>(slices.size()));
  for (std::size_t i = 0; i < slices.size(); ++i) {
    putBigWord(out, static_cast<std::uint32_t>(cpus[i].first));
    putBigWord(out, static_cast<std::uint32_t>(cpus[i].second));
    putBigWord(out, static_cast<std::uint32_t>(4096 * (i + 1)));
    putBigWord(out, static_cast<std::uint32_t>(slices[i].size()));
    putBigWord(out, 12);
  }
  for (const Bytes& slice : slices) {
    out.resize(4096 * (&slice - slices.data() + 1), 0);
    out.insert(out.end(), slice.begin(), slice.end());
  }
  return out;
}

inline Bytes armv7AndArm64() {
  return universal({thin32(12, 9, 0x77), thin64(0x0100000C, 0, 0x64)}, {{12, 9}, {0x0100000C, 0}});
}

}  // namespace machofixture
