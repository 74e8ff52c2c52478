/*
 * Compresses and inflates buffers in memory as gzip, zlib or raw deflate. The named variants only
 * pick a format and pass on to one compressing and one inflating routine; those taking Data also
 * answer none for none. Both routines answer none for empty input or a platform failure, so
 * partial output is not returned.
 */
#include "toolbox/TBXDataCompression.h"

#include <algorithm>
#include <string_view>

#include "platform/foundation/Compression.h"
#include "platform/foundation/Limits.h"

namespace {

// The view borrows the bytes without copying, so the buffer must outlive its use. The explicit
// length keeps zero bytes inside the data.
std::string_view view(const void* bytes, std::size_t length) {
  return {static_cast<const char*>(bytes), length};
}

platform::CompressionFormat format(TBXDataCompression::Mode mode) {
  switch (mode) {
    case TBXDataCompression::Mode::Gzip:
      return platform::CompressionFormat::Gzip;
    case TBXDataCompression::Mode::Zlib:
      return platform::CompressionFormat::Zlib;
    case TBXDataCompression::Mode::Raw:
      break;
  }
  // Raw leaves the switch and ends here, as would a number outside the enumeration.
  return platform::CompressionFormat::Raw;
}

}  // namespace

std::size_t TBXDataCompression::defaultMaxInflatedSize() {
  return platform::Limits::current().documents.inflatedBytes;
}

using Bytes = TBXDataCompression::Bytes;

Bytes TBXDataCompression::tbx_dataByCompressingBytes(const void* bytes, std::size_t length,
                                                     int level, Mode mode) {
  // Empty input gives none, not a valid stream of zero bytes.
  if (!bytes || length == 0) return std::nullopt;
  // The default level is passed on as it is; others are pulled into 1 to 9, so 12 becomes 9.
  if (level != kDefaultLevel) level = std::clamp(level, 1, 9);
  platform::Deflater deflater(format(mode), level);
  auto body = deflater.process(view(bytes, length));
  if (!body) return std::nullopt;
  // The deflater may still hold data back; without this tail the stream would be cut short and
  // lack its end.
  auto tail = deflater.finish();
  if (!tail) return std::nullopt;
  platform::Data out = std::move(body).value();
  out.append(*tail);
  return out;
}

Bytes TBXDataCompression::tbx_dataByInflatingBytes(const void* bytes, std::size_t length,
                                                   bool isRawData, std::size_t maxSize) {
  // A limit of 0 answers none; it does not mean unlimited.
  if (!bytes || length == 0 || maxSize == 0) return std::nullopt;
  // Gzip and zlib streams carry headers that tell them apart, so one format value serves both. Raw
  // deflate has none, so the caller must say so.
  auto out = platform::Compression::inflate(
      view(bytes, length), maxSize,
      isRawData ? platform::CompressionFormat::Raw : platform::CompressionFormat::GzipOrZlib);
  if (!out) return std::nullopt;
  return std::move(out).value();
}

Bytes TBXDataCompression::tbx_dataByGzippingBytes(const void* bytes, std::size_t length,
                                                  int level) {
  return tbx_dataByCompressingBytes(bytes, length, level, Mode::Gzip);
}
Bytes TBXDataCompression::tbx_dataByGzippingData(const Bytes& data, int level) {
  // Data that is present but empty passes this test and becomes none in the compressing routine.
  return data ? tbx_dataByGzippingBytes(data->bytes(), data->size(), level) : std::nullopt;
}
Bytes TBXDataCompression::tbx_dataByDeflatingBytes(const void* bytes, std::size_t length,
                                                   int level) {
  return tbx_dataByCompressingBytes(bytes, length, level, Mode::Zlib);
}
Bytes TBXDataCompression::tbx_dataByDeflatingData(const Bytes& data, int level) {
  return data ? tbx_dataByDeflatingBytes(data->bytes(), data->size(), level) : std::nullopt;
}
Bytes TBXDataCompression::tbx_dataByRawDeflatingBytes(const void* bytes, std::size_t length,
                                                      int level) {
  return tbx_dataByCompressingBytes(bytes, length, level, Mode::Raw);
}
Bytes TBXDataCompression::tbx_dataByRawDeflatingData(const Bytes& data, int level) {
  return data ? tbx_dataByRawDeflatingBytes(data->bytes(), data->size(), level) : std::nullopt;
}
Bytes TBXDataCompression::tbx_dataByInflatingBytes(const void* bytes, std::size_t length,
                                                   std::size_t maxSize) {
  // Takes the output of the gzipping as well as the deflating variants.
  return tbx_dataByInflatingBytes(bytes, length, false, maxSize);
}
Bytes TBXDataCompression::tbx_dataByInflatingData(const Bytes& data, std::size_t maxSize) {
  return data ? tbx_dataByInflatingBytes(data->bytes(), data->size(), false, maxSize)
              : std::nullopt;
}
Bytes TBXDataCompression::tbx_dataByRawInflatingBytes(const void* bytes, std::size_t length,
                                                      std::size_t maxSize) {
  // The counterpart of the raw deflating variants, whose output has no header to recognise.
  return tbx_dataByInflatingBytes(bytes, length, true, maxSize);
}
Bytes TBXDataCompression::tbx_dataByRawInflatingData(const Bytes& data, std::size_t maxSize) {
  return data ? tbx_dataByInflatingBytes(data->bytes(), data->size(), true, maxSize) : std::nullopt;
}
