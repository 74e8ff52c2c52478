#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"

namespace platform::graphics {

// How hard the encoder compresses. Small: the full search for repeats, for pictures that are
// kept or sent. Fast: runs of repeated bytes only, and only the filters that copy a neighbour
// (none, left, above), about a third of the time for a file some 20 to 60 % larger, for large
// pictures written once.
enum class PngCompression { Small, Fast };

// Writes a PNG file (8-bit RGBA, straight alpha, not interlaced) a row at a time, so a picture
// is encoded from wherever it lives without a copy of it: memory holds two rows and the
// compressed output. Each row gets the filter whose output has the smallest sum of magnitudes,
// then goes straight into the deflate stream. One thread at a time.
class PngEncoder {
 public:
  // width and height must be positive; finish() answers an error otherwise.
  PngEncoder(int width, int height, PngCompression compression = PngCompression::Small);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The next row, top to bottom: width * 4 bytes of straight RGBA. Rows past the height are
  // ignored.
  void addRow(const std::uint8_t* rgba);
  // The file; an error when fewer rows than the height were given or compression failed.
  Result<Data> finish();

 private:
  void deflateRow(const std::uint8_t* filtered, std::size_t size, int flush);
  void appendChunk(const char* type, const std::uint8_t* data, std::uint32_t size);

  int width_;
  int height_;
  int rows_ = 0;
  bool failed_ = false;
  std::size_t stride_;
  std::size_t candidates_;  // how many filters of the order of trial a row tries
  std::vector<std::uint8_t> previous_;  // the last row given, zeros before the first
  std::vector<std::uint8_t> filtered_;  // one candidate row per filter type, each led by its type
  std::vector<std::uint8_t> out_;
  std::size_t written_ = 0;  // bytes of out_ in use
  std::size_t idatStart_ = 0;
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace platform::graphics
