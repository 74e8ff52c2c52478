/*
 * Turns rows of RGBA pixels into a PNG file in one growing buffer. The constructor writes the
 * signature, the header chunk and the start of a single IDAT chunk; each added row is filtered
 * against the row before it and deflated straight into that chunk. The last row also ends the
 * deflate stream, and finishing then fills in the chunk's length and CRC and adds the end chunk. A
 * failure on the way sets a flag that makes further rows do nothing and is reported only at the
 * end.
 */
#include "platform/graphics/PngEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/graphics/Bitmap.h"

namespace platform::graphics {

namespace {

constexpr std::size_t kBytesPerPixel = 4;
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void putBigEndian(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// The value a filter predicts from the bytes to the left (a), above (b) and above-left (c).
template <FilterType kType>
inline std::uint8_t predict(int a, int b, int c) {
  if constexpr (kType == kNone) return 0;
  if constexpr (kType == kSub) return static_cast<std::uint8_t>(a);
  if constexpr (kType == kUp) return static_cast<std::uint8_t>(b);
  // The sum is taken in int, so it does not wrap at 256: 200 and 100 give 150.
  if constexpr (kType == kAverage) return static_cast<std::uint8_t>((a + b) >> 1);
  if constexpr (kType == kPaeth) {
    // Distances of a, b and c from a + b - c. Ties prefer a, then b, an order decoders rely on.
    // With a = 10, b = 20, c = 10 the distances are 10, 0 and 10, so b is chosen.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
  }
}

// Writes the filtered row to out (when given) and answers the sum of the filtered bytes' magnitudes
// as signed values; stops early once the sum passes limit.
template <FilterType kType>
std::uint64_t applyFilter(const std::uint8_t* row, const std::uint8_t* above, std::size_t size,
                          std::uint8_t* out, std::uint64_t limit) {
  std::uint64_t sum = 0;
  // The limit is checked once per 4096 bytes, which keeps the inner loop free of an exit test. A
  // caller that wants the whole row in out must pass a limit the sum cannot pass.
  for (std::size_t start = 0; start < size; start += 4096) {
    const std::size_t end = std::min(size, start + 4096);
    for (std::size_t i = start; i < end; ++i) {
      // The first pixel has no left neighbour, so a and c count as zero.
      const bool first = i < kBytesPerPixel;
      const int a = first ? 0 : row[i - kBytesPerPixel];
      const int c = first ? 0 : above[i - kBytesPerPixel];
      // The difference wraps modulo 256: 3 - 5 is stored as 254 and counts as -2, a magnitude of
      // 2.
      const auto v = static_cast<std::uint8_t>(row[i] - predict<kType>(a, above[i], c));
      if (out) out[i] = v;
      sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
    }
    if (sum > limit) break;
  }
  return sum;
}

using FilterFunction = std::uint64_t (*)(const std::uint8_t*, const std::uint8_t*, std::size_t,
                                         std::uint8_t*, std::uint64_t);
// Indexed by FilterType, so the order must match the enum values.
constexpr std::array<FilterFunction, 5> kFilters = {applyFilter<kNone>, applyFilter<kSub>,
                                                    applyFilter<kUp>, applyFilter<kAverage>,
                                                    applyFilter<kPaeth>};
// Up first: on drawn pictures neighbouring rows are alike, and a low first sum lets the other
// candidates stop early. The fast compression tries the first three only.
constexpr std::array<FilterType, 5> kTryOrder = {kUp, kSub, kNone, kPaeth, kAverage};
constexpr std::size_t kFastCandidates = 3;

}  // namespace

struct PngEncoder::Stream {
  z_stream z{};
  // Set only once deflateInit2 has succeeded, so that deflateEnd does not run on a stream that was
  // not set up.
  bool open = false;
  ~Stream() {
    if (open) deflateEnd(&z);
  }
};

// The stride is computed before the size check, so a negative width is taken as 0 there rather
// than turning into a huge unsigned number.
PngEncoder::PngEncoder(int width, int height, PngCompression compression)
    : width_(width),
      height_(height),
      stride_(static_cast<std::size_t>(std::max(width, 0)) * kBytesPerPixel),
      candidates_(compression == PngCompression::Fast ? kFastCandidates : kTryOrder.size()),
      stream_(std::make_unique<Stream>()) {
  if (!Bitmap::isAllowedSize(width, height)) {
    failed_ = true;
    return;
  }
  previous_.assign(stride_, 0);
  // Room for one row and the filter type byte in front of it.
  filtered_.resize(stride_ + 1);
  // Drawn pictures shrink a lot; the buffer doubles when it has to.
  out_.resize(std::max<std::size_t>(1 << 16, stride_ * height_ / 32));
  // The buffer has at least 65536 bytes, so the signature, the header chunk and the IDAT start, 41
  // bytes together, fit without growing it.
  std::memcpy(out_.data(), kSignature, sizeof kSignature);
  written_ = sizeof kSignature;
  std::uint8_t header[13] = {};
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header + 4, static_cast<std::uint32_t>(height));
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  appendChunk("IHDR", header, sizeof header);
  // The IDAT chunk's length and CRC are filled in by finish().
  idatStart_ = written_;
  // The type goes after four bytes left for the length; compressed data follows directly behind
  // it.
  std::memcpy(out_.data() + written_ + 4, "IDAT", 4);
  written_ += 8;
  const int strategy = compression == PngCompression::Fast ? Z_RLE : Z_FILTERED;
  // Window bits of 15 select the zlib wrapper, which PNG requires around the compressed data.
  if (deflateInit2(&stream_->z, 6, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
    failed_ = true;
    return;
  }
  stream_->open = true;
}

PngEncoder::~PngEncoder() = default;

void PngEncoder::appendChunk(const char* type, const std::uint8_t* data, std::uint32_t size) {
  if (out_.size() - written_ < size + kChunkOverhead) out_.resize(written_ + size + kChunkOverhead);
  // Taken after the resize, which may move the buffer.
  std::uint8_t* chunk = out_.data() + written_;
  putBigEndian(chunk, size);
  std::memcpy(chunk + 4, type, 4);
  if (size > 0) std::memcpy(chunk + 8, data, size);
  // The CRC covers the type and the data but not the length, hence the start at 4 and the size
  // plus 4.
  putBigEndian(chunk + 8 + size, static_cast<std::uint32_t>(crc32(0, chunk + 4, size + 4)));
  written_ += size + kChunkOverhead;
}

void PngEncoder::deflateRow(const std::uint8_t* filtered, std::size_t size, int flush) {
  z_stream& z = stream_->z;
  z.next_in = const_cast<Bytef*>(filtered);
  z.avail_in = static_cast<uInt>(size);
  while (true) {
    if (written_ == out_.size()) out_.resize(out_.size() * 2);
    const auto room = static_cast<uInt>(
        std::min<std::size_t>(out_.size() - written_, std::numeric_limits<uInt>::max()));
    // Set anew on each pass because growing the buffer may have moved it.
    z.next_out = out_.data() + written_;
    z.avail_out = room;
    const int rc = ::deflate(&z, flush);
    written_ += room - z.avail_out;
    if (rc == Z_STREAM_ERROR) {
      failed_ = true;
      return;
    }
    // When finishing, only Z_STREAM_END means that everything is written. Otherwise the input must
    // be used up with output space to spare; a completely filled buffer may hide pending output,
    // so the loop grows it and asks again.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) return;
  }
}

void PngEncoder::addRow(const std::uint8_t* rgba) {
  if (failed_ || rows_ >= height_) return;
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  FilterType chosen = kNone;
  for (std::size_t i = 0; i < candidates_; ++i) {
    const FilterType type = kTryOrder[i];
    // Trial runs write nothing and stop once they exceed the best sum so far; on a tie the earlier
    // filter stays.
    const std::uint64_t cost = kFilters[type](rgba, previous_.data(), stride_, nullptr, best);
    if (cost < best) best = cost, chosen = type;
    if (best == 0) break;  // none can do better
  }
  filtered_[0] = chosen;
  // Runs the chosen filter again, this time storing the row and with no effective limit.
  kFilters[chosen](rgba, previous_.data(), stride_, filtered_.data() + 1,
                   std::numeric_limits<std::uint64_t>::max());
  // Must come after filtering, which still needs the row above. The unfiltered bytes are kept,
  // since PNG filters predict from those.
  std::memcpy(previous_.data(), rgba, stride_);
  ++rows_;
  // rows_ is already raised, so the last row is the one that ends the stream.
  deflateRow(filtered_.data(), filtered_.size(), rows_ == height_ ? Z_FINISH : Z_NO_FLUSH);
}

Result<Data> PngEncoder::finish() {
  if (failed_ || rows_ < height_) {
    return graphicsError(kGraphicsErrorEncodeFailed,
                         failed_ ? "PNG encoding failed" : "PNG encoding failed: rows missing");
  }
  // Leaves out the 8 bytes of length and type, which the length field does not count.
  const std::size_t idatSize = written_ - idatStart_ - 8;
  // PNG limits a chunk's length to 2^31 - 1 bytes, and all rows share this one chunk.
  if (idatSize > std::numeric_limits<std::int32_t>::max()) {
    return graphicsError(kGraphicsErrorEncodeFailed, "PNG encoding failed: picture too large");
  }
  std::uint8_t* idat = out_.data() + idatStart_;
  putBigEndian(idat, static_cast<std::uint32_t>(idatSize));
  // Computed before the resize below, after which idat may no longer point into the buffer.
  const auto crc = static_cast<std::uint32_t>(crc32(0, idat + 4, static_cast<uInt>(idatSize + 4)));
  if (out_.size() - written_ < 4) out_.resize(written_ + 4);
  putBigEndian(out_.data() + written_, crc);
  written_ += 4;
  appendChunk("IEND", nullptr, 0);
  // Cuts off the unused tail so the result holds just the file.
  out_.resize(written_);
  return Data(std::move(out_));
}

}  // namespace platform::graphics
