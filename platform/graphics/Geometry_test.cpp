/*
 * Checks rectangle arithmetic against a table of pairs, and transforms against points worked out
 * by hand. Results that pass through division or trigonometry are compared within 1e-12, the
 * others exactly.
 */
#include "platform/graphics/Geometry.h"

#include <gtest/gtest.h>

#include <numbers>

namespace platform::graphics {
namespace {

TEST(GeometryTest, RectIntersectionUnionAndContainment) {
  struct Case {
    Rect a, b;
    Rect intersection;
    Rect unionRect;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {}, {0, 0, 15, 10}},  // touching edges share nothing
      {{0, 0, 10, 10}, {2, 2, 3, 3}, {2, 2, 3, 3}, {0, 0, 10, 10}},
      {{10, 10, -10, -10}, {0, 0, 5, 5}, {0, 0, 5, 5}, {0, 0, 10, 10}},  // negative sizes
      {{0, 0, 0, 0}, {1, 1, 2, 2}, {}, {1, 1, 2, 2}},  // empty is ignored by union
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.description() + " " + c.b.description());
    // A negative size counts as empty, so {10, 10, -10, -10} must first become {0, 0, 10, 10} to
    // overlap anything.
    EXPECT_EQ(c.a.standardized().intersection(c.b), c.intersection);
    EXPECT_EQ(c.a.standardized().unionWith(c.b), c.unionRect);
  }
  Rect r(0, 0, 10, 10);
  EXPECT_TRUE(r.contains(Point{0, 0}));
  EXPECT_FALSE(r.contains(Point{10, 5}));  // right edge is outside
  // The edges 0.5 to 1.5 and 0.2 to 1.2 both widen to 0 to 2.
  EXPECT_EQ(Rect(0.5, 0.2, 1, 1).integral(), Rect(0, 0, 2, 2));
}

TEST(GeometryTest, TransformsComposeAndInvert) {
  auto t = AffineTransform::scale(2, 3).concat(AffineTransform::translation(10, 20));
  // Scaling comes first: 1 * 2 + 10 and 1 * 3 + 20. The opposite order would give (22, 63).
  EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 23}));
  Point back = t.inverted().apply(Point{12, 23});
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 1, 1e-12);
  // A quarter turn moves +x onto +y (clockwise on a y-down screen).
  Point p = AffineTransform::rotation(std::numbers::pi / 2).apply(Point{1, 0});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  Rect box = AffineTransform::rotation(std::numbers::pi / 4).apply(Rect(-1, -1, 2, 2));
  // Each corner lies sqrt2 from the centre, so the turned square spans -sqrt2 to sqrt2.
  EXPECT_NEAR(box.width(), 2 * std::numbers::sqrt2, 1e-12);
}

}  // namespace
}  // namespace platform::graphics
