/*
 * Checks the renderer by drawing small view trees into bitmaps and reading pixels back. Each test
 * builds its own tree; one compares the whole picture with a stored one, the others probe points
 * where a wrong result would differ clearly. Tests with animations hold a fake clock and advance
 * it by hand, so the picture is taken at a known moment. At scale 1 a pixel matches a point, while
 * the golden picture is drawn at scale 2.
 */
#include "platform/ui/Renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numbers>

#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "testing/FakeClockScope.h"
#include "testing/pictures/GoldenPicture.h"

namespace platform::ui {
namespace {

using graphics::Bitmap;
using graphics::Pixel;

std::filesystem::path goldenPath() {
  // Built from this source file's own path, so the picture is looked for in testdata beside it.
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / "render_tree.png";
}

// A small screen: a card with rounded corners, a border and a shadow, a ring drawn by a shape
// layer, a gradient strip, an image scaled to fit, and a half-transparent custom-drawn badge.
ViewPtr makeTree() {
  auto root = std::make_shared<View>(Rect(0, 0, 120, 80));
  root->setBackgroundColor(Color::whiteColor());
  auto card = std::make_shared<View>(Rect(10, 10, 60, 40));
  card->setBackgroundColor(Color::rgba255(241, 0, 102));
  card->layer().setCornerRadius(8);
  card->layer().setBorderWidth(2);
  card->layer().setBorderColor(Color::blackColor());
  card->layer().setShadowOpacity(0.5);
  card->layer().setShadowOffset({3, 3});
  root->addSubview(card);

  auto ring = std::make_shared<ShapeLayer>();
  graphics::Path circle;
  // From -pi/2 to 1.5 pi is one full turn starting at the top; the stroke end of 0.75 below then
  // leaves a quarter of the ring open.
  circle.addArc({95, 25}, 12, -std::numbers::pi / 2, 1.5 * std::numbers::pi, true);
  ring->setPath(circle);
  ring->setFillColor(std::nullopt);
  ring->setStrokeColor(Color::blueColor());
  ring->setLineWidth(3);
  ring->setStrokeEnd(0.75);
  root->layer().addSublayer(ring);

  auto gradient = std::make_shared<GradientLayer>();
  gradient->setFrame(Rect(0, 60, 120, 20));
  gradient->setColors({Color::blackColor(), Color::greenColor()});
  // Start and end share the same height, so the colour changes only from left to right.
  gradient->setStartPoint({0, 0.5});
  gradient->setEndPoint({1, 0.5});
  root->layer().addSublayer(gradient);

  Bitmap checker(2, 2, {255, 200, 0, 255});
  checker.setPixel(1, 0, {0, 0, 0, 255});
  checker.setPixel(0, 1, {0, 0, 0, 255});
  auto image = std::make_shared<ImageView>(Image::withBitmap(checker));
  image->setFrame(Rect(80, 42, 30, 15));
  // A square 2 x 2 image in a 30 x 15 frame is fitted to 15 x 15, leaving room at the sides.
  image->setContentMode(ContentMode::ScaleAspectFit);
  root->addSubview(image);

  struct Badge : View {
    using View::View;
    void drawRect(graphics::Context& ctx, const Rect& r) override {
      ctx.setFillColor(Color::redColor());
      ctx.fillPath(graphics::Path::ellipse(r));
    }
  };
  auto badge = std::make_shared<Badge>(Rect(50, 40, 16, 16));
  // Without a background only the ellipse from drawRect shows, not the badge's square.
  badge->setBackgroundColor(std::nullopt);
  badge->setAlpha(0.5);
  root->addSubview(badge);
  return root;
}

TEST(RendererTest, SmallTreeMatchesTheGoldenPicture) {
  auto tree = makeTree();
  Bitmap picture = renderView(*tree, 2);
  ASSERT_EQ(picture.width(), 240);
  zvtest::expectLikeGoldenPicture(picture, goldenPath(), 1.0 / 200);

  // Spot checks that say what the picture holds.
  EXPECT_EQ(picture.pixel(80, 60), (Pixel{241, 0, 102, 255}));  // card fill
  // At scale 2, pixel 21 lies between points 10.5 and 11, inside the border that covers 10 to 12.
  EXPECT_EQ(picture.pixel(21, 60), (Pixel{0, 0, 0, 255}));      // card border
  EXPECT_EQ(picture.pixel(21, 21).a, 255);                      // outside the rounded corner:
  EXPECT_GT(picture.pixel(21, 21).g, 200);                      // white background
  EXPECT_LT(picture.pixel(4, 150).g, 30);                       // gradient starts black
  EXPECT_GT(picture.pixel(236, 150).g, 220);                    // and ends green
  // Point (58, 44) lies in both badge and card. Half red over (241, 0, 102) gives about 248 red
  // and 51 blue, which the limits below allow for.
  Pixel badge = picture.pixel(116, 88);                         // half red over the card
  EXPECT_GT(badge.r, 240);
  EXPECT_LT(badge.b, 60);
}

TEST(RendererTest, HiddenAndTransparentViewsAndTextAndPng) {
  auto root = std::make_shared<View>(Rect(0, 0, 100, 30));
  root->setBackgroundColor(Color::whiteColor());
  auto label = std::make_shared<Label>(Rect(0, 0, 100, 30));
  label->setText("Ring");
  root->addSubview(label);
  auto cover = std::make_shared<View>(Rect(0, 0, 100, 30));
  cover->setBackgroundColor(Color::blackColor());
  cover->setHidden(true);
  root->addSubview(cover);
  Bitmap picture = renderView(*root, 1);
  int dark = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) dark += picture.pixel(x, y).r < 100;
  }
  EXPECT_GT(dark, 20);    // the text is there
  // The picture has 100 * 30 = 3000 pixels, and a drawn cover would turn them all dark.
  EXPECT_LT(dark, 1000);  // the hidden cover is not
  auto png = renderToPNG(*root, 1);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(graphics::ImageCodec::sniff(*png), graphics::ImageFormat::PNG);
  auto empty = std::make_shared<View>();
  // A view without area gives an empty bitmap, which renderToPNG turns into an error.
  EXPECT_FALSE(renderToPNG(*empty).ok());
}

TEST(RendererTest, ExplicitAnimationsShowInThePicture) {
  // Declared before the animation is added, so that its start is measured on the fake clock.
  zvtest::FakeClockScope clock;
  auto root = std::make_shared<View>(Rect(0, 0, 40, 40));
  auto bar = std::make_shared<View>(Rect(15, 0, 10, 40));  // a vertical bar
  bar->setBackgroundColor(Color::blackColor());
  root->addSubview(bar);
  auto spin = std::make_shared<BasicAnimation>();
  spin->keyPath = "transform.rotation.z";
  spin->fromValue = 0;
  spin->toValue = std::numbers::pi;
  spin->duration = 1;
  bar->layer().addAnimation(spin, "spin");
  clock.advance(0.5);  // a quarter turn: the bar lies across
  Bitmap picture = renderView(*root, 1);
  // Turned by 90 degrees about its centre (20, 20), the 10 x 40 bar covers x 0 to 40 and y 15 to
  // 25, so the first point is filled and the second is clear.
  EXPECT_EQ(picture.pixel(2, 20).a, 255);
  EXPECT_EQ(picture.pixel(20, 2).a, 0);
}

// The rows (top, bottom) a column of the picture is opaque in, or none.
std::optional<std::pair<int, int>> opaqueRows(const Bitmap& b, int x) {
  std::optional<std::pair<int, int>> rows;
  for (int y = 0; y < b.height(); ++y) {
    // Pixels less than about half opaque do not count, so faint edges do not widen the range.
    if (b.pixel(x, y).a < 128) continue;
    if (!rows) rows = {y, y};
    rows->second = y;
  }
  return rows;
}

TEST(RendererTest, TurnsAboutTheVerticalAxisShowInPerspective) {
  zvtest::FakeClockScope clock;
  auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
  root->layer().setSublayerTransform(Transform3D::perspective(-1.0 / 100));
  // The card's centre (50, 50) is also the root's centre, so perspective does not shift its axis
  // sideways.
  auto card = std::make_shared<View>(Rect(20, 20, 60, 60));
  card->setBackgroundColor(Color::blackColor());
  root->addSubview(card);
  auto turn = std::make_shared<BasicAnimation>();
  turn->keyPath = "transform.rotation.y";
  // At a right angle the cosine is practically zero, and the renderer draws nothing for such a
  // layer.
  turn->fromValue = std::numbers::pi / 2;
  turn->toValue = 0;
  turn->duration = 0.3;
  card->layer().addAnimation(turn, "flip");

  // Edge-on at the start: nothing shows.
  Bitmap start = renderView(*root, 1);
  for (int x = 0; x < 100; ++x) EXPECT_FALSE(opaqueRows(start, x)) << x;

  // Two thirds through, a third of a right angle is left: narrower than the card, one edge
  // taller than the other, centred on the card's axis.
  clock.advance(0.2);
  Bitmap middle = renderView(*root, 1);
  int left = 100, right = -1;
  for (int x = 0; x < 100; ++x) {
    if (opaqueRows(middle, x)) left = std::min(left, x), right = std::max(right, x);
  }
  ASSERT_LT(left, right);
  // At 30 degrees each half is 30 * 0.866 = 26 wide before perspective. With an m34 of -1/100 the
  // edges are divided by 1.15 and 0.85, giving about 22.6 + 30.6 = 53 columns, and edge heights of
  // about 52 and 71.
  EXPECT_LT(right - left + 1, 58);
  EXPECT_GT(right - left + 1, 25);
  // Measured one column in from each end, since the outermost columns may be only partly covered.
  auto leftRows = *opaqueRows(middle, left + 1), rightRows = *opaqueRows(middle, right - 1);
  EXPECT_NE(leftRows.second - leftRows.first, rightRows.second - rightRows.first);
  EXPECT_NEAR((leftRows.first + leftRows.second) / 2.0, 50, 1.5);

  // Done: the card faces the eye again.
  clock.advance(0.2);
  // By now 0.4 has passed, beyond the duration of 0.3, so the card is drawn without a turn.
  Bitmap end = renderView(*root, 1);
  // A card from 20 to 80 fills rows and columns 20 to 79, so column 19 must stay empty.
  EXPECT_EQ(opaqueRows(end, 20), std::make_optional(std::make_pair(20, 79)));
  EXPECT_EQ(opaqueRows(end, 79), std::make_optional(std::make_pair(20, 79)));
  EXPECT_FALSE(opaqueRows(end, 19));
}

TEST(RendererTest, AShapeMaskClipsTheLayerAndItsSubviews) {
  // The path is in the mask's own coordinates and moves with the mask's frame: x 0 to 10 in a
  // frame starting at 10 keeps 10 to 20 of the view. A mask with no path clips everything away.
  struct Case {
    std::optional<graphics::Path> path;
    Rect maskFrame;
    bool leftShows, rightShows;
  } cases[] = {
      {graphics::Path::rect(Rect(0, 0, 10, 20)), Rect(0, 0, 20, 20), true, false},
      {graphics::Path::rect(Rect(0, 0, 10, 20)), Rect(10, 0, 20, 20), false, true},  // moved
      {std::nullopt, Rect(0, 0, 20, 20), false, false},
  };
  for (const auto& c : cases) {
    auto view = std::make_shared<View>(Rect(0, 0, 20, 20));
    view->setBackgroundColor(Color::redColor());
    // The child fills only the lower half, so row 5 tests the view's own background and row 15
    // tests the subview.
    auto child = std::make_shared<View>(Rect(0, 10, 20, 10));
    child->setBackgroundColor(Color::blueColor());
    view->addSubview(child);
    auto mask = std::make_shared<ShapeLayer>();
    mask->setFrame(c.maskFrame);
    mask->setPath(c.path);
    view->layer().setMask(mask);
    Bitmap picture = renderView(*view, 1);
    EXPECT_EQ(picture.pixel(5, 5).a == 255, c.leftShows);
    EXPECT_EQ(picture.pixel(5, 15).a == 255, c.leftShows);  // the subview too
    EXPECT_EQ(picture.pixel(15, 5).a == 255, c.rightShows);
  }
}

}  // namespace
}  // namespace platform::ui
