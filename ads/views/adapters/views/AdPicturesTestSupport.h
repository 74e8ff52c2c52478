#pragma once

// Draws ad views as the user sees them, leaves each picture beside the test executable
// (ads-<name>.png) for people to look at, and compares it with testdata/<name>.png of the test's
// folder (ZORVIK_UPDATE_GOLDEN=1 rewrites that).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/View.h"

namespace adtest {

inline std::filesystem::path executableFolder() {
  char exe[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  return std::filesystem::path(std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0))
      .parent_path();
}

inline void writeFile(const std::filesystem::path& path, const platform::Data& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.bytes()),
             static_cast<std::streamsize>(data.size()));
}

// Fewer than 0.5 % of the pixels may differ by more than 48 in a channel (anti-aliasing and
// font hinting move a few; a changed shape or colour moves many).
inline void expectLooksLikePicture(platform::ui::View& view, const std::filesystem::path& testdata,
                                   const std::string& name, double scale = 2) {
  SCOPED_TRACE(name);
  platform::graphics::Bitmap picture = platform::ui::renderView(view, scale);
  ASSERT_FALSE(picture.empty());
  auto png = platform::graphics::ImageCodec::encodePNG(picture);
  ASSERT_TRUE(png.ok());
  writeFile(executableFolder() / ("ads-" + name + ".png"), *png);
  const auto golden = testdata / (name + ".png");
  if (std::getenv("ZORVIK_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(testdata);
    writeFile(golden, *png);
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto expected = platform::graphics::ImageCodec::decodePNG(platform::Data(std::move(bytes)));
  ASSERT_TRUE(expected.ok());
  ASSERT_EQ(expected->width(), picture.width());
  ASSERT_EQ(expected->height(), picture.height());
  int differing = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const auto a = picture.pixel(x, y), e = expected->pixel(x, y);
      if (std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b),
                    std::abs(a.a - e.a)}) > 48) {
        ++differing;
      }
    }
  }
  EXPECT_LT(differing, picture.width() * picture.height() / 200)
      << differing << " pixels differ from " << golden;
}

}  // namespace adtest
