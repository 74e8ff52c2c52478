/*
 * Plays image sequences on a fake clock, so each frame change happens exactly when the test moves
 * time on.
 */
#include "platform/ui/ImageView.h"

#include <gtest/gtest.h>

#include "testing/FakeClockScope.h"

namespace platform::ui {
namespace {

ImagePtr solid(std::uint8_t red) {
  return Image::withBitmap(graphics::Bitmap(2, 2, {red, 0, 0, 255}));
}

TEST(ImageViewTest, AnimatedImagesPlayOnTheClockAndStop) {
  zvtest::FakeClockScope clock;
  auto frames = std::vector<ImagePtr>{solid(1), solid(2), solid(3)};
  // Three frames in 0.3 seconds give each 0.1, the step used below.
  auto view = std::make_shared<ImageView>(Image::animated(frames, 0.3));
  EXPECT_EQ(view->frame().size, (Size{2, 2}));
  view->startAnimating();
  EXPECT_EQ(view->displayedImage(), frames[0]);
  clock.advance(0.1);
  EXPECT_EQ(view->displayedImage(), frames[1]);
  clock.advance(0.1);
  EXPECT_EQ(view->displayedImage(), frames[2]);
  clock.advance(0.1);
  EXPECT_EQ(view->displayedImage(), frames[0]);  // loops
  view->stopAnimating();
  EXPECT_FALSE(view->isAnimating());
  EXPECT_EQ(view->displayedImage(), view->image());

  view->setAnimationImages({solid(9), solid(8)});
  view->setAnimationDuration(1);
  view->setAnimationRepeatCount(1);
  // One second over two images is 0.5 each. The second step wraps to the first image, which
  // completes the single play and stops the timer.
  view->startAnimating();
  clock.advance(0.5);
  EXPECT_EQ(view->displayedImage()->bitmap().pixel(0, 0).r, 8);
  clock.advance(0.5);
  EXPECT_FALSE(view->isAnimating());  // played once
}

}  // namespace
}  // namespace platform::ui
