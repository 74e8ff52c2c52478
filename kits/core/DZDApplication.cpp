#include "kits/core/DZDApplication.h"

#include <algorithm>
#include <cstring>

#include "kits/core/DZDHost.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileIO.h"
#include "platform/foundation/Digest.h"

namespace {

platform::Value info(std::string_view key) {
  return platform::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
}

std::string infoString(std::string_view key) { return info(key).stringOr(""); }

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
    if (name.isString()) return *name.string();
  }
  return DZDApplicationGetBuildVersion();
}

int DZDApplicationInstallSource() {
  if (DZDApplicationHasAppStoreReceipt()) return kDZDInstallSourceAppStore;
  if (DZDApplicationIsSignedForDistribution()) return kDZDInstallSourceSignedForDistribution;
  return kDZDInstallSourceOther;
}

bool DZDApplicationHasAppStoreReceipt() {
  if (DZDHostGetOSVersionNumber() < 70000) return false;
  auto receipt = platform::Bundle::mainBundle()->bundlePath() + "/StoreKit/receipt";
  auto file = platform::FileIO::isFile(receipt);
  return file.ok() && *file;
}

bool DZDApplicationIsSignedForDistribution() {
  return info("VovudivirezSignedForDistribution").boolOr(false);
}

bool DZDAdvertisingIdentifierReportingEnabled() {
  const platform::Value report = info("Dazudi")["ReportIdentifiers"];
  if (!report.isNull()) return report.boolOr(false);
  const platform::Value collect = info("VovudivirezCollectDeviceIdentifiers");
  if (!collect.isNull()) return collect.boolOr(false);
  return true;
}

void DZDHexEncode(const std::uint8_t* bytes, std::size_t count, char* buffer) {
  if (!buffer) return;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::memset(buffer, 0, 2 * count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    buffer[2 * i] = kDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
}

std::string DZDSHA1HexDigest(const void* bytes, std::size_t length) {
  return platform::Digest::sha1Hex({static_cast<const char*>(bytes), length});
}

void DZDEnumerateDataByteRanges(const platform::Data& data, const DZDByteRangeBlock& block) {
  bool stop = false;
  block(data.bytes(), {0, data.size()}, &stop);
}
