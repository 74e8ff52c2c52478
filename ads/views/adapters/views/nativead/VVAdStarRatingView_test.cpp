/*
 * Renders star views to bitmaps and samples pixels to see which half of each star has which
 * colour, then checks the geometry and the redraw requests without drawing. The sampling helpers
 * assume a 100 x 20 view rendered at scale 2, so a change to the size or to the star spacing must
 * be followed there.
 */
#include "ads/views/adapters/views/nativead/VVAdStarRatingView.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/Renderer.h"

using platform::graphics::Bitmap;
using platform::graphics::Pixel;
using platform::ui::Rect;

namespace {

// The view's default colours in 8 bits: 0.937 x 255 rounds to 239, and the grey 0.918 x 255 to
// 234.
const Pixel kStarPrimary{239, 222, 11, 255};
const Pixel kStarSecondary{234, 234, 234, 255};

bool nearPixel(Pixel a, Pixel b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2 &&
         std::abs(a.a - b.a) <= 2;
}

// 'P' primary, 'S' secondary, '.' nothing: left and right of each star's centre in a 100 x 20
// view at scale 2 (centres 18 points apart from (10, 10)).
std::string starHalves(const Bitmap& picture) {
  std::string seen;
  for (int star = 0; star < 5; ++star) {
    const int cx = 10 + 18 * star;
    // Two points either side of the centre lie well inside the star's inner pentagon, clear of its
    // edges and of the split.
    for (int dx : {-2, 2}) {
      const Pixel p = picture.pixel((cx + dx) * 2, 10 * 2);
      // A colour that is neither expected nor clear becomes '?', which matches no case and so
      // fails the test.
      seen += nearPixel(p, kStarPrimary) ? 'P' : nearPixel(p, kStarSecondary) ? 'S'
              : p.a == 0                 ? '.'
                                         : '?';
    }
  }
  return seen;
}

Bitmap drawStars(VVAdStarRating rating) {
  auto view = std::make_shared<VVAdStarRatingView>(Rect(0, 0, 100, 20), rating);
  return platform::ui::renderView(*view, 2);
}

// Each string has two letters per star position. For 3.2 the fourth star reads "PS"; a rating of 6
// stops at the scale of 5, and a scale of 3 leaves the last two positions empty.
TEST(VVAdStarRatingViewTest, LitStarsFollowTheRating) {
  struct Case {
    float value;
    int scale;
    const char* halves;
  } cases[] = {
      {3.0f, 5, "PPPPPPSSSS"},
      {3.2f, 5, "PPPPPPPSSS"},  // the fourth star split down its middle
      {3.8f, 5, "PPPPPPPSSS"},
      {0.0f, 5, "SSSSSSSSSS"},
      {6.0f, 5, "PPPPPPPPPP"},
      {4.0f, 0, ".........."},
      {2.0f, 3, "PPPPSS...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(starHalves(drawStars({c.value, c.scale})), c.halves);
  }
}

TEST(VVAdStarRatingViewTest, AnyFractionDrawsTheSameHalfStar) {
  Bitmap low = drawStars({3.2f, 5}), high = drawStars({3.8f, 5});
  ASSERT_EQ(low.width(), high.width());
  int differing = 0;
  for (int y = 0; y < low.height(); ++y) {
    for (int x = 0; x < low.width(); ++x) differing += !(low.pixel(x, y) == high.pixel(x, y));
  }
  EXPECT_EQ(differing, 0);
  // Outside the stars nothing is painted, the half star's rectangle included, even over a
  // painted background.
  auto root = std::make_shared<platform::ui::View>(Rect(0, 0, 100, 20));
  root->setBackgroundColor(platform::ui::Color::blackColor());
  root->addSubview(std::make_shared<VVAdStarRatingView>(Rect(0, 0, 100, 20), VVAdStarRating{3.5f, 5}));
  const Bitmap onBlack = platform::ui::renderView(*root, 2);
  // The fourth star is centred at x 64, so its half rectangle covers about 64 to 72.6 over the
  // full height. This point lies inside that rectangle but above the star's arm, and must stay
  // black.
  EXPECT_EQ(onBlack.pixel(70 * 2, 1), (Pixel{0, 0, 0, 255}));
  EXPECT_TRUE(nearPixel(onBlack.pixel(66 * 2, 10 * 2), kStarSecondary));
}

TEST(VVAdStarRatingViewTest, GeometryFollowsTheSize) {
  VVAdStarRatingView view(Rect(0, 0, 100, 20), {3, 5});
  EXPECT_FLOAT_EQ(view.xCenter(), 10);
  EXPECT_FLOAT_EQ(view.yCenter(), 10);
  EXPECT_FLOAT_EQ(view.width(), 18);
  EXPECT_FLOAT_EQ(view.xIncrement(), 18);
  view.layer().displayed();
  view.setFrame(Rect(0, 0, 200, 40));
  EXPECT_FLOAT_EQ(view.xCenter(), 20);
  EXPECT_FLOAT_EQ(view.width(), 36);
  // Now the width is the shorter side: half of 10 gives the centre and nine tenths of it the star
  // size.
  view.setBounds(Rect(0, 0, 10, 40));
  EXPECT_FLOAT_EQ(view.yCenter(), 5);
  EXPECT_FLOAT_EQ(view.width(), 9);
  // Only the three drawn properties ask for a redraw (a new size redraws any layer).
  view.layer().displayed();
  // Only the origin moves and the size stays 10 x 40, so the drawn stars are still right.
  view.setFrame(Rect(5, 5, 10, 40));
  EXPECT_FALSE(view.needsDisplay());
  view.setSecondaryColor(platform::ui::Color::blackColor());
  EXPECT_TRUE(view.needsDisplay());
}

}  // namespace
