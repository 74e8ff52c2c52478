/*
 * Checks the downsampler on a picture with known averages, against Bitmap::scaled on noise, and
 * with rows left out. shrink feeds a whole bitmap row by row, as a streaming caller would.
 */
#include "platform/graphics/RowDownsampler.h"

#include <gtest/gtest.h>

namespace platform::graphics {
namespace {

Bitmap shrink(const Bitmap& source, int width, int height) {
  RowDownsampler downsampler(source.width(), source.height(), width, height);
  for (int y = 0; y < source.height(); ++y) downsampler.addRow(source.data() + y * source.stride());
  return downsampler.finish();
}

TEST(RowDownsamplerTest, AveragesAreaWeightedWithoutTransparentColourBleeding) {
  // Left half clear (with a colour that must not show), right half opaque blue.
  Bitmap halves(4, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      halves.setPixel(x, y, x < 2 ? Pixel{255, 0, 0, 0} : Pixel{0, 0, 255, 255});
    }
  }
  Bitmap two = shrink(halves, 2, 1);
  EXPECT_EQ(two.pixel(0, 0), (Pixel{}));
  EXPECT_EQ(two.pixel(1, 0), (Pixel{0, 0, 255, 255}));
  // Half the area has alpha 255, so the average is 127.5 and rounds to 128; the blue stays 255
  // because clear pixels carry no weight.
  EXPECT_EQ(shrink(halves, 1, 1).pixel(0, 0), (Pixel{0, 0, 255, 128}));

  // Uneven ratios agree with the whole picture's area average.
  Bitmap noise(37, 23);
  // The fixed seed gives the same noise on every run, so a failing byte can be reproduced.
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < noise.byteCount(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    noise.data()[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  for (auto [w, h] : {std::pair{10, 7}, std::pair{36, 1}, std::pair{1, 22}, std::pair{36, 22}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    Bitmap ours = shrink(noise, w, h), whole = noise.scaled(w, h);
    ASSERT_EQ(ours.byteCount(), whole.byteCount());
    for (std::size_t i = 0; i < ours.byteCount(); ++i) {
      // The two ways of averaging may round differently, so a difference of one is accepted.
      ASSERT_NEAR(ours.data()[i], whole.data()[i], 1) << "byte " << i;
    }
  }

  // Rows that never came stay transparent.
  RowDownsampler partial(4, 4, 2, 2);
  // One of four source rows reaches only target row 0, which leaves row 1 without any sums.
  partial.addRow(halves.data());
  EXPECT_EQ(partial.finish().pixel(1, 1), (Pixel{}));
}

}  // namespace
}  // namespace platform::graphics
