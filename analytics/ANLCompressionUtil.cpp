/*
 * Wraps the platform's one-shot zlib calls for request bodies held wholly in memory. The named
 * variants only pick a mode and forward to compress or to the pointer form of inflate, where empty
 * input is refused and a platform error is logged and turned into nullopt. A caller therefore
 * can't tell an empty input from a failure by the result.
 */
#include "analytics/ANLCompressionUtil.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/foundation/Compression.h"
#include "platform/foundation/Log.h"

namespace {

// Borrows the bytes without copying them, so they must stay valid until the platform call returns.
std::string_view view(const void* bytes, std::size_t length) {
  return std::string_view(static_cast<const char*>(bytes), length);
}

}  // namespace

std::optional<platform::Data> ANLCompressionUtil::compress(const void* bytes, std::size_t length,
                                                           int level, int mode) {
  if (!bytes || length == 0) return std::nullopt;
  // 0 becomes 1, so storing without compression can't be asked for, and 12 becomes 9. -1 has to
  // bypass the clamp, which would turn it into 1.
  if (level != -1) level = std::clamp(level, 1, 9);
  // A mode other than kGzip and kRawDeflate falls through to zlib; no value is rejected.
  const auto format = mode == kGzip         ? platform::CompressionFormat::Gzip
                      : mode == kRawDeflate ? platform::CompressionFormat::Raw
                                            : platform::CompressionFormat::Zlib;
  auto result = platform::Compression::deflate(view(bytes, length), format, level);
  if (!result) {
    platform::Log::error("Error trying to deflate some of the payload, error " +
                         std::to_string(result.error().code));
    return std::nullopt;
  }
  return std::move(result.value());
}

std::optional<platform::Data> ANLCompressionUtil::gzip(const platform::Data& data, int level) {
  return compress(data.bytes(), data.size(), level, kGzip);
}

std::optional<platform::Data> ANLCompressionUtil::deflate(const platform::Data& data, int level) {
  return compress(data.bytes(), data.size(), level, kZlib);
}

std::optional<platform::Data> ANLCompressionUtil::rawDeflate(const platform::Data& data,
                                                             int level) {
  return compress(data.bytes(), data.size(), level, kRawDeflate);
}

std::optional<platform::Data> ANLCompressionUtil::inflate(const void* bytes, std::size_t length,
                                                          bool raw, std::size_t maxLength) {
  if (!bytes || length == 0) return std::nullopt;
  // Raw deflate has no header to recognise, so the caller has to say that the data is raw.
  auto result = platform::Compression::inflate(
      view(bytes, length), maxLength,
      raw ? platform::CompressionFormat::Raw : platform::CompressionFormat::GzipOrZlib);
  if (!result) {
    platform::Log::error("Error trying to inflate some of the payload, error " +
                         std::to_string(result.error().code) + ": " +
                         result.error().localizedDescription());
    return std::nullopt;
  }
  return std::move(result.value());
}

std::optional<platform::Data> ANLCompressionUtil::inflate(const platform::Data& data,
                                                          std::size_t maxLength) {
  return inflate(data.bytes(), data.size(), false, maxLength);
}

std::optional<platform::Data> ANLCompressionUtil::rawInflate(const platform::Data& data,
                                                             std::size_t maxLength) {
  return inflate(data.bytes(), data.size(), true, maxLength);
}
