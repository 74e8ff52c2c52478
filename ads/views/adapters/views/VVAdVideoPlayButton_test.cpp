/*
 * Compares the icon's path bounds with values worked out by hand, samples pixels of the rendered
 * button in both states, and checks that the type is left out of a view tree's interactable
 * targets.
 */
#include "ads/views/adapters/views/VVAdVideoPlayButton.h"

#include <gtest/gtest.h>

#include "ads/core/util/VVAdUtility.h"
#include "platform/ui/Renderer.h"

using platform::ui::Rect;

namespace {

// Path bounds are measured in steps of 1/256 point.
void expectBounds(const platform::graphics::Path& path, Rect expected) {
  Rect b = path.bounds();
  // One step of 1/256 is about 0.0039, so a tolerance of 0.01 allows an error of two steps.
  EXPECT_NEAR(b.x(), expected.x(), 0.01);
  EXPECT_NEAR(b.y(), expected.y(), 0.01);
  EXPECT_NEAR(b.width(), expected.width(), 0.01);
  EXPECT_NEAR(b.height(), expected.height(), 0.01);
}

TEST(VVAdVideoPlayButtonTest, TriangleScalesWithTheLargerSide) {
  // For a side of 24 a unit is 0.24: the left edge 26.5 becomes 6.36, the apex 82.5 becomes 19.8,
  // and the top 15.5 becomes 3.72.
  struct Case {
    Rect bounds;
    Rect triangle;  // from its vertices
  } cases[] = {
      {Rect(0, 0, 24, 24), Rect(6.36, 3.72, 19.8 - 6.36, 20.28 - 3.72)},
      {Rect(0, 0, 48, 48), Rect(12.72, 7.44, 39.6 - 12.72, 40.56 - 7.44)},
      // 0.48 a unit: the icon is drawn at 48 points and runs below the bounds.
      {Rect(0, 0, 48, 24), Rect(12.72, 7.44, 39.6 - 12.72, 40.56 - 7.44)},
      {Rect(10, 5, 24, 24), Rect(16.36, 8.72, 19.8 - 6.36, 20.28 - 3.72)},
  };
  for (const auto& c : cases) {
    auto paths = VVAdVideoPlayButton::iconPaths(c.bounds, true);
    ASSERT_EQ(paths.size(), 1u);
    expectBounds(paths[0], c.triangle);
    // The apex on the right, at mid height of the triangle.
    EXPECT_TRUE(paths[0].contains({c.triangle.maxX() - 0.5, c.triangle.midY()}));
    // The same x near the top is inside the bounding box but outside the triangle, which tells it
    // from a rectangle.
    EXPECT_FALSE(paths[0].contains({c.triangle.maxX() - 0.5, c.triangle.y() + 1}));
  }
  auto bars = VVAdVideoPlayButton::iconPaths(Rect(0, 0, 100, 100), false);
  ASSERT_EQ(bars.size(), 2u);
  expectBounds(bars[0], Rect(29, 21, 16, 58));
  expectBounds(bars[1], Rect(55, 21, 16, 58));
}

TEST(VVAdVideoPlayButtonTest, ShowsWhitePauseBarsUntilHighlighted) {
  auto button = VVAdVideoPlayButton::videoPlayButton();
  button->setFrame(Rect(0, 0, 100, 100));
  auto bars = platform::ui::renderView(*button, 1);
  // At 100 points a unit is one point, so 37 and 63 are the middles of the bars, 29 to 45 and 55
  // to 71.
  EXPECT_EQ(bars.pixel(37, 50), (platform::graphics::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(bars.pixel(63, 50), (platform::graphics::Pixel{255, 255, 255, 255}));
  EXPECT_LT(bars.pixel(50, 50).a, 100);  // the gap: only a trace of shadow
  EXPECT_LT(bars.pixel(50, 50).r, 10);

  button->setHighlighted(true);
  EXPECT_TRUE(button->needsDisplay());
  auto triangle = platform::ui::renderView(*button, 1);
  // The center was the gap between the bars and is now filled; (78, 20) lies above the triangle's
  // slanted edge.
  EXPECT_EQ(triangle.pixel(50, 50), (platform::graphics::Pixel{255, 255, 255, 255}));
  EXPECT_LT(triangle.pixel(78, 20).a, 10);
}

TEST(VVAdVideoPlayButtonTest, ItsExactTypeIsNotTouchableOnceOneWasMade) {
  // Made only to trigger the registration; the button under test is a later one.
  VVAdVideoPlayButton::videoPlayButton();
  auto root = std::make_shared<platform::ui::View>();
  auto button = VVAdVideoPlayButton::videoPlayButton();
  root->addSubview(button);
  auto targets = VVAdUtility::allInteractableTargets(root);
  // Finding the root shows that the search ran, so the button's absence means something.
  EXPECT_TRUE(targets.contains(root.get()));
  EXPECT_FALSE(targets.contains(button.get()));
}

}  // namespace
