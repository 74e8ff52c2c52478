#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/graphics/Bitmap.h"

namespace zvtest {

// Pixels of two pictures of one size whose largest channel difference exceeds 48: anti-aliasing
// and text drawn by another version of the fonts move a few at the edges, a changed shape or
// colour moves many. Pixels `ignored` answers true for (x, y) are not compared.
using IgnoredPixel = std::function<bool(int x, int y)>;
int visiblyDifferentPixels(const platform::graphics::Bitmap& drawn,
                           const platform::graphics::Bitmap& golden,
                           const IgnoredPixel& ignored = nullptr);

// Expects `picture` to look like the PNG picture at `golden`: the same size, and fewer than
// `maxShare` of its pixels visibly different. With ZORVIK_UPDATE_GOLDEN=1 in the environment the
// picture is first written there (its folder made).
void expectLikeGoldenPicture(const platform::graphics::Bitmap& picture,
                             const std::filesystem::path& golden, double maxShare,
                             const IgnoredPixel& ignored = nullptr);

// Writes the picture as a PNG file of that name beside the running test executable, for people to
// look at.
void writePictureBesideTheTests(const platform::graphics::Bitmap& picture,
                                const std::string& fileName);

}  // namespace zvtest
