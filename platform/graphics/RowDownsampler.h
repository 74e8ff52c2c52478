#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace platform::graphics {

// Shrinks a picture whose rows arrive top to bottom without holding it: each source pixel adds
// its colour, premultiplied by its alpha and weighted by the area it covers, to the one to four
// target pixels it overlaps (a box filter), and a target row is written out once the source rows
// have passed below it. Only two target rows are in progress at a time, so memory follows the
// target's width, never the source's size. The target is at most as large as the source on each
// side.
class RowDownsampler {
 public:
  RowDownsampler(int sourceWidth, int sourceHeight, int width, int height);
  // The bytes one holds, the target included.
  static std::int64_t bytesFor(int sourceWidth, int sourceHeight, int width, int height);

  // The next source row: sourceWidth pixels of RGBA8 with straight alpha.
  void addRow(const std::uint8_t* rgba);
  // The target; rows the source never reached stay transparent.
  Bitmap finish();

 private:
  struct Cover {
    int first;            // the first target index the source index overlaps
    float weight, spill;  // its share of that index and of the next one
  };
  static std::vector<Cover> coversFor(int source, int target);
  void flushRow();

  std::vector<Cover> columns_;
  std::vector<Cover> rows_;
  std::vector<float> sums_;  // two target rows of premultiplied RGBA sums
  Bitmap out_;
  int sourceRow_ = 0;
  int pending_ = 0;  // the first target row not yet written
};

}  // namespace platform::graphics
