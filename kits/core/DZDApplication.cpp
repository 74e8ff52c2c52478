/*
 * Reads facts about the running build from the main bundle and supplies the SHA-1 and hex routines
 * that turn bytes into printable identifiers. Nothing is cached here, so swapping the main bundle
 * changes the next answer. DZDSHA1HexDigest feeds its bytes through update(), closes the message
 * with finish() and hands the 20 digest bytes to DZDHexEncode. A DZDSHA1 object serves one
 * message, since finish() pads through the same block and state that update() fills.
 */
#include "kits/core/DZDApplication.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "kits/core/DZDHost.h"
#include "platform/app/Bundle.h"

namespace {

platform::Value info(std::string_view key) {
  return platform::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
}

std::string infoString(std::string_view key) { return info(key).stringOr(""); }

// SHA-1 computed here rather than through the crypto library: the kit hashes a few short
// identifiers and one icon at start, and the library's first digest loads its providers, which
// costs more than all of that hashing together.
class DZDSHA1 {
 public:
  // Compresses the 64-byte block whenever it fills up: a 70-byte input compresses once and leaves
  // 6 bytes waiting. A zero length skips the loop and leaves the pointer untouched.
  void update(const std::uint8_t* bytes, std::size_t length) {
    total_ += length;
    while (length > 0) {
      const std::size_t take = std::min(length, block_.size() - used_);
      std::memcpy(block_.data() + used_, bytes, take);
      used_ += take;
      bytes += take;
      length -= take;
      if (used_ == block_.size()) {
        compress();
        used_ = 0;
      }
    }
  }

  std::array<std::uint8_t, 20> finish() {
    // Taken before padding, because update() counts the padding bytes in total_ too.
    const std::uint64_t bits = total_ * 8;
    const std::uint8_t one = 0x80;
    // After 55 message bytes the 0x80 marker brings used_ to 56, so no zeros are needed and the
    // length completes the block. After 56 bytes it brings used_ to 57, so the zeros fill this
    // block and run on to 56 in the next.
    update(&one, 1);
    const std::uint8_t zero = 0;
    while (used_ != 56) update(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    update(length, 8);
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i)
      digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
  }

 private:
  static std::uint32_t rotate(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
  }

  void compress() {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // The bytes are widened before the shift; a plain byte would become a signed int, whose top
      // bit a shift by 24 can reach.
      w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 |
             static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotate(b, 30);
      b = a;
      a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
  }

  std::array<std::uint32_t, 5> state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

std::string DZDApplicationGetBundleIdentifier() {
  std::string identifier = platform::Bundle::mainBundle()->bundleIdentifier();
  std::replace(identifier.begin(), identifier.end(), '/', '_');
  return identifier;
}

std::string DZDApplicationGetBuildVersion() { return infoString("CFBundleVersion"); }

std::string DZDApplicationGetDisplayVersion() { return infoString("CFBundleShortVersionString"); }

std::string DZDApplicationGetName() {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    platform::Value name = info(key);
    // A value of another type is passed over, so a number under the first key still lets the
    // second key name the app.
    if (name.isString()) return *name.string();
  }
  return DZDApplicationGetBuildVersion();
}

int DZDApplicationInstallSource() {
  // The receipt is asked for first, so a build with both a receipt and the signed flag reports 4,
  // not 3.
  if (DZDApplicationHasAppStoreReceipt()) return kDZDInstallSourceAppStore;
  if (DZDApplicationIsSignedForDistribution()) return kDZDInstallSourceSignedForDistribution;
  return kDZDInstallSourceOther;
}

bool DZDApplicationHasAppStoreReceipt() {
  if (DZDHostGetOSVersionNumber() < 70000) return false;
  // The receipt lies in the bundle, outside the app home: it is looked at as the bundle's own
  // files are read, not through the home's path check, which refuses every path outside it.
  const std::string receipt = platform::Bundle::mainBundle()->bundlePath() + "/StoreKit/receipt";
  struct stat info {};
  // A directory at that path does not count as a receipt.
  return ::stat(receipt.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DZDApplicationIsSignedForDistribution() {
  return info("VovudivirezSignedForDistribution").boolOr(false);
}

bool DZDAdvertisingIdentifierReportingEnabled() {
  const platform::Value report = info("Dazudi")["ReportIdentifiers"];
  // The first key that is present decides, and a value that boolOr() cannot read turns reporting
  // off. The default of true applies when both are absent.
  if (!report.isNull()) return report.boolOr(false);
  const platform::Value collect = info("VovudivirezCollectDeviceIdentifiers");
  if (!collect.isNull()) return collect.boolOr(false);
  return true;
}

void DZDHexEncode(const std::uint8_t* bytes, std::size_t count, char* buffer) {
  if (!buffer) return;
  static constexpr char kDigits[] = "0123456789abcdef";
  // Clearing also sets the NUL at index 2 x count, which the loop does not reach.
  std::memset(buffer, 0, 2 * count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    buffer[2 * i] = kDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
}

std::string DZDSHA1HexDigest(const void* bytes, std::size_t length) {
  DZDSHA1 sha1;
  sha1.update(static_cast<const std::uint8_t*>(bytes), length);
  const auto digest = sha1.finish();
  char hex[41];
  DZDHexEncode(digest.data(), digest.size(), hex);
  return hex;
}

void DZDEnumerateDataByteRanges(const platform::Data& data, const DZDByteRangeBlock& block) {
  bool stop = false;
  // Empty data still gets one call, with length 0. Nothing reads stop afterwards, as no second
  // range follows.
  block(data.bytes(), {0, data.size()}, &stop);
}
