/*
 * Checks that the banner adds height to the frame it is constructed with, places one close button,
 * and gains no further subviews from being drawn.
 */
#include "app/screens/wallpapers/ZVSmallBannerSuperView.h"

#include "app/screens/wallpapers/WallpaperScreensTestSupport.h"

namespace {

using ZVSmallBannerSuperViewTest = wallpapertest::WallpaperScreenTest;

TEST_F(ZVSmallBannerSuperViewTest, GrowsByTheTabAndDrawsItsPanelOnce) {
  auto banner = std::make_shared<ZVSmallBannerSuperView>(platform::ui::Rect(0, 400, 320, 50));
  // Only the height changes: 50 becomes 78, which is 28 more, while origin and width stay as
  // passed in.
  EXPECT_EQ(banner->frame(), platform::ui::Rect(0, 400, 320, 78));
  // The comparison is exact, so the single precision value is widened to double instead of being
  // written as a double literal.
  EXPECT_EQ(banner->closeButton()->frame().origin.x, static_cast<double>(4.6666665f));
  EXPECT_EQ(banner->closeButton()->frame().size, (platform::ui::Size{30, 30}));
  // Drawn under a dark backdrop, twice: the close button stays one.
  auto backdrop = std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 320, 78));
  backdrop->setBackgroundColor(platform::ui::Color::rgba255(30, 60, 110));
  banner->setFrame(platform::ui::Rect(0, 0, 320, 78));
  backdrop->addSubview(banner);
  platform::ui::renderView(*backdrop, 1);
  expectRendersLike(*backdrop, "banner");
  EXPECT_EQ(banner->subviews().size(), 1u);
  banner->closeButton()->simulateTap();  // does nothing
}

}  // namespace
