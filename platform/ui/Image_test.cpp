/*
 * Checks named lookup in a bundle made on disk, and drawing into an image at the screen's scale.
 * Both use state shared by the process (the named cache, the provider and the device facts), so
 * each test puts it back before it ends.
 */
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "testing/LogCapture.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace platform::ui {
namespace {

void writePng(const std::filesystem::path& path, int side) {
  std::filesystem::create_directories(path.parent_path());
  auto png = graphics::ImageCodec::encodePNG(graphics::Bitmap(side, side, {1, 2, 3, 255}));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->bytes()),
             static_cast<std::streamsize>(png->size()));
}

TEST(ImageTest, NamedImagesComeFromTheBundleAtTheirScale) {
  zvtest::TempHome home;
  zvtest::LogCapture log;
  std::filesystem::path root = std::filesystem::path(home.path()) / "bundle";
  // The @2x suffix makes 40 pixels 20 points, and the 42 of the indicator picture 21. A name
  // without a suffix keeps its pixel size.
  writePng(root / "Cover-list1@2x.png", 40);
  writePng(root / "Cover_Plate_01.png", 10);
  writePng(root / "ZVActivityIndicator.bundle" / "activity_segment_gray@2x.png", 42);
  std::filesystem::create_directories(root);
  std::ofstream(root / "broken.png") << "not a picture";
  // Far over what a bundle file may take (sparse: it costs nothing).
  std::ofstream(root / "huge.png").close();
  // One byte over the default limit, the smallest size that must be refused.
  std::filesystem::resize_file(root / "huge.png", Limits{}.files.bundleFileBytes + 1);
  EnvironmentScope environment;
  environment.setBundle(Bundle::withInfo(Value::map({}), root.string()));
  Image::clearNamedCache();
  // Runs however the test is left, also when an ASSERT returns early, so later tests do not see
  // this provider or these pictures.
  zvtest::ScopeExit restore([] {
    Image::setNamedProvider(nullptr);
    Image::clearNamedCache();
  });

  struct Case {
    const char* name;
    std::optional<Size> size;
  };
  // The last row leads to a picture that does exist, but by a path that climbs out of the bundle,
  // and is expected to find nothing.
  const Case cases[] = {
      {"Cover-list1", Size{20, 20}},
      {"Cover_Plate_01", Size{10, 10}},
      {"ZVActivityIndicator.bundle/activity_segment_gray", Size{21, 21}},
      {"missing", std::nullopt},
      {"broken", std::nullopt},
      {"huge", std::nullopt},
      {"../bundle/Cover-list1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Image::named(c.name);
    ASSERT_EQ(image != nullptr, c.size.has_value());
    if (image) {
      EXPECT_EQ(image->size(), *c.size);
    }
  }
  EXPECT_TRUE(log.contains("\"broken\" cannot be read"));
  EXPECT_TRUE(log.contains("\"huge\" cannot be read"));
  EXPECT_EQ(Image::named("Cover-list1"), Image::named("Cover-list1"));  // decoded once
  Image::setNamedProvider([](const std::string& n) {
    return n == "x" ? Image::withBitmap(graphics::Bitmap(1, 1)) : nullptr;
  });
  EXPECT_NE(Image::named("x"), nullptr);
  EXPECT_EQ(Image::named("Cover-list1"), nullptr);  // the provider decides alone
}

TEST(ImageTest, AnimatedGifsAndScreenFactsAndImageContexts) {
  auto bad = Image::withData(Data::fromString("nope"));
  EXPECT_FALSE(bad.ok());

  DeviceFacts::shared().setScreenHeight(667);
  EXPECT_EQ(Screen::main().size().height, 667);
  // Set through Screen and read through DeviceFacts: both show the same state.
  Screen::main().setScale(3);
  EXPECT_EQ(DeviceFacts::shared().screen().scale, 3);
  // A scale of 0 takes the screen's, here 3, so 10 points become 30 pixels.
  auto drawn = renderImage({10, 5}, 0, [](graphics::Context& ctx) {
    ctx.setFillColor(Color::redColor());
    ctx.fillRect(Rect(0, 0, 10, 5));
  });
  // Reset before the ASSERT, which could otherwise return and leave the changed screen to other
  // tests.
  DeviceFacts::shared().reset();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->scale(), 3);
  EXPECT_EQ(drawn->bitmap().width(), 30);
  EXPECT_EQ(drawn->size(), (Size{10, 5}));
  // A size without width gives no image, and the empty drawing function is not called.
  EXPECT_EQ(renderImage({0, 5}, 1, nullptr), nullptr);
  EXPECT_EQ(Screen::main().size(), (Size{320, 568}));
}

}  // namespace
}  // namespace platform::ui
