#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/Data.h"

// What the kits say of the app build they run in, read from the main bundle, and the hex and
// digest helpers their identifiers use.

// Install sources.
inline constexpr int kDZDInstallSourceAppStore = 4;
inline constexpr int kDZDInstallSourceSignedForDistribution = 3;
inline constexpr int kDZDInstallSourceOther = 1;

// The bundle identifier with every "/" replaced by "_".
std::string DZDApplicationGetBundleIdentifier();
// Info.plist "CFBundleVersion" and "CFBundleShortVersionString" ("" when absent).
std::string DZDApplicationGetBuildVersion();
std::string DZDApplicationGetDisplayVersion();
// "CFBundleDisplayName", else "CFBundleName", else the build version.
std::string DZDApplicationGetName();
// 4 with a store receipt, else 3 when signed for distribution, else 1.
int DZDApplicationInstallSource();
// On systems 7 to 9, whether a receipt file lies at the bundle's "StoreKit/receipt".
bool DZDApplicationHasAppStoreReceipt();
// Info.plist "VovudivirezSignedForDistribution" (false when absent).
bool DZDApplicationIsSignedForDistribution();
// Info.plist "Dazudi"/"ReportIdentifiers", else "VovudivirezCollectDeviceIdentifiers", else true.
bool DZDAdvertisingIdentifierReportingEnabled();

// Writes `count` bytes as lower-case hex and a NUL into `buffer` (2 x count + 1 bytes, cleared
// first). Nothing happens for a null buffer.
void DZDHexEncode(const std::uint8_t* bytes, std::size_t count, char* buffer);
// SHA-1 of the bytes as 40 lower-case hex digits.
std::string DZDSHA1HexDigest(const void* bytes, std::size_t length);

// A contiguous piece of a data object.
struct DZDByteRange {
  std::size_t location = 0;
  std::size_t length = 0;
};
// Calls the block for each contiguous byte range of the data; ours is one range, so the block is
// called once with all the bytes. The block may set *stop to end the walk.
using DZDByteRangeBlock =
    std::function<void(const std::uint8_t* bytes, DZDByteRange range, bool* stop)>;
void DZDEnumerateDataByteRanges(const platform::Data& data, const DZDByteRangeBlock& block);
