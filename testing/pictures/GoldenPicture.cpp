/*
 * Compares a drawn picture with a stored PNG by counting visibly different pixels instead of
 * demanding equal bytes. The expectation may first refresh the stored file, then reads and decodes
 * it, checks both sizes and only then counts, because the count looks up the same coordinates in
 * both pictures. Refreshing the stored file and writing a picture for people to view share one PNG
 * helper.
 */
#include "testing/pictures/GoldenPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/graphics/ImageCodec.h"

namespace zvtest {

namespace {

void writePNG(const platform::graphics::Bitmap& picture, const std::filesystem::path& path) {
  auto png = platform::graphics::ImageCodec::encodePNG(picture);
  // A failed ASSERT returns from this helper only, so the caller carries on after it.
  ASSERT_TRUE(png.ok()) << path;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->size()));
}

}  // namespace

int visiblyDifferentPixels(const platform::graphics::Bitmap& drawn,
                           const platform::graphics::Bitmap& golden, const IgnoredPixel& ignored) {
  int differing = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      if (ignored && ignored(x, y)) continue;
      const auto a = drawn.pixel(x, y), e = golden.pixel(x, y);
      // The largest single channel difference decides, not the sum: 40 off in all four channels is
      // not counted, 49 off in one is.
      const int d = std::max(
          {std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b), std::abs(a.a - e.a)});
      if (d > 48) ++differing;
    }
  }
  return differing;
}

void expectLikeGoldenPicture(const platform::graphics::Bitmap& picture,
                             const std::filesystem::path& golden, double maxShare,
                             const IgnoredPixel& ignored) {
  if (std::getenv("ZORVIK_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(golden.parent_path());
    writePNG(picture, golden);
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto expected = platform::graphics::ImageCodec::decodePNG(platform::Data(std::move(bytes)));
  ASSERT_TRUE(expected.ok()) << golden;
  ASSERT_EQ(picture.width(), expected->width()) << golden;
  ASSERT_EQ(picture.height(), expected->height()) << golden;
  const int differing = visiblyDifferentPixels(picture, *expected, ignored);
  // The limit is strict: for 64 by 48 pixels and a maxShare of 0.01 it is 30.72, so 30 differing
  // pixels pass and 31 fail.
  EXPECT_LT(differing, maxShare * picture.width() * picture.height())
      << differing << " pixels differ from " << golden;
}

void writePictureBesideTheTests(const platform::graphics::Bitmap& picture,
                                const std::string& fileName) {
  writePNG(picture, std::filesystem::canonical("/proc/self/exe").parent_path() / fileName);
}

}  // namespace zvtest
