#pragma once

// Draws ad views as the user sees them, leaves each picture beside the test executable
// (ads-<name>.png) for people to look at, and compares it with testdata/<name>.png of the test's
// folder (ZORVIK_UPDATE_GOLDEN=1 rewrites that).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ui/Renderer.h"
#include "platform/ui/View.h"
#include "testing/pictures/GoldenPicture.h"

namespace adtest {

// Fewer than 0.5 % of the pixels may differ visibly from the golden picture.
inline void expectLooksLikePicture(platform::ui::View& view, const std::filesystem::path& testdata,
                                   const std::string& name, double scale = 2) {
  SCOPED_TRACE(name);
  platform::graphics::Bitmap picture = platform::ui::renderView(view, scale);
  ASSERT_FALSE(picture.empty());
  zvtest::writePictureBesideTheTests(picture, "ads-" + name + ".png");
  zvtest::expectLikeGoldenPicture(picture, testdata / (name + ".png"), 1.0 / 200);
}

}  // namespace adtest
