#pragma once

#include <cstddef>
#include <optional>

#include "platform/foundation/Data.h"

// One-call compression of byte buffers in gzip, zlib or raw deflate form. Every operation answers
// nothing for missing or empty input and for any failure, a truncated stream or bytes after the
// end of the stream included. Inflating stops and answers nothing once the output would pass a
// maximum (defaultMaxInflatedSize() unless the caller gives one), so a small bomb cannot fill the
// memory.
class TBXDataCompression {
 public:
  enum class Mode { Zlib = 0, Gzip = 1, Raw = 2 };
  // zlib's default level; other levels are clamped to 1 to 9.
  static constexpr int kDefaultLevel = -1;
  // The most bytes an inflation answers unless told otherwise: Limits' documents.inflatedBytes
  // in force.
  static std::size_t defaultMaxInflatedSize();

  using Bytes = std::optional<platform::Data>;

  static Bytes tbx_dataByGzippingBytes(const void* bytes, std::size_t length,
                                       int level = kDefaultLevel);
  static Bytes tbx_dataByGzippingData(const Bytes& data, int level = kDefaultLevel);
  static Bytes tbx_dataByDeflatingBytes(const void* bytes, std::size_t length,
                                        int level = kDefaultLevel);
  static Bytes tbx_dataByDeflatingData(const Bytes& data, int level = kDefaultLevel);
  static Bytes tbx_dataByRawDeflatingBytes(const void* bytes, std::size_t length,
                                           int level = kDefaultLevel);
  static Bytes tbx_dataByRawDeflatingData(const Bytes& data, int level = kDefaultLevel);
  // gzip or zlib, told by the header.
  static Bytes tbx_dataByInflatingBytes(const void* bytes, std::size_t length,
                                        std::size_t maxSize = defaultMaxInflatedSize());
  static Bytes tbx_dataByInflatingData(const Bytes& data,
                                       std::size_t maxSize = defaultMaxInflatedSize());
  static Bytes tbx_dataByRawInflatingBytes(const void* bytes, std::size_t length,
                                           std::size_t maxSize = defaultMaxInflatedSize());
  static Bytes tbx_dataByRawInflatingData(const Bytes& data,
                                          std::size_t maxSize = defaultMaxInflatedSize());

  // The two workers the operations above share.
  static Bytes tbx_dataByCompressingBytes(const void* bytes, std::size_t length, int level,
                                          Mode mode);
  static Bytes tbx_dataByInflatingBytes(const void* bytes, std::size_t length, bool isRawData,
                                        std::size_t maxSize);
};
