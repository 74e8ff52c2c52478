#pragma once

#include <cstddef>
#include <optional>

#include "platform/foundation/Data.h"

// Compression of request bodies with zlib. Every operation answers new data, or nullopt on
// failure or for an empty input. Failures are written to the process log. Stateless; any thread.
class ANLCompressionUtil {
 public:
  enum Mode : int { kZlib = 0, kGzip = 1, kRawDeflate = 2 };

  ANLCompressionUtil() = delete;

  // level -1 is zlib's default; any other value is clamped to 1 ... 9.
  static std::optional<platform::Data> compress(const void* bytes, std::size_t length, int level,
                                                int mode);
  static std::optional<platform::Data> gzip(const platform::Data& data, int level = -1);
  static std::optional<platform::Data> deflate(const platform::Data& data, int level = -1);
  static std::optional<platform::Data> rawDeflate(const platform::Data& data, int level = -1);
  // Gzip or zlib told by the header, or raw deflate; input left after the end of the stream
  // fails, and so does output longer than maxLength bytes.
  static std::optional<platform::Data> inflate(const void* bytes, std::size_t length, bool raw,
                                               std::size_t maxLength);
  static std::optional<platform::Data> inflate(const platform::Data& data, std::size_t maxLength);
  static std::optional<platform::Data> rawInflate(const platform::Data& data,
                                                  std::size_t maxLength);
};
