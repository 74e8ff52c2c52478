#include "ads/views/adapters/views/VVAdBlurredImageView.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "testing/HangLimit.h"

using platform::graphics::Bitmap;
using platform::graphics::Pixel;
using platform::ui::Image;
using platform::ui::ImagePtr;
using platform::ui::Rect;

namespace {

// Keeps the cuts until the test runs them, in the order it likes.
class HeldCutQueue : public platform::DispatchQueue {
 public:
  HeldCutQueue() : DispatchQueue("held cuts") {}
  void async(Task task) override { tasks.push_back(std::move(task)); }
  void after(double, Task task) override { tasks.push_back(std::move(task)); }
  bool isCurrent() const override { return false; }
  std::vector<Task> tasks;
};

class CountingBlurDelegate : public VVAdBlurredImageViewDelegate {
 public:
  void blurredImageViewDidLoad(VVAdBlurredImageView&) override { ++loads; }
  int loads = 0;
};

// Red above, blue below: a strip cut from the top, flipped, is red at its bottom edge.
ImagePtr twoToned(int width, int height, Pixel top, Pixel bottom) {
  Bitmap bitmap(width, height, top);
  for (int y = height / 2; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap.setPixel(x, y, bottom);
  }
  return Image::withBitmap(std::move(bitmap));
}

class VVAdBlurredImageViewTest : public ::testing::Test {
 protected:
  VVAdBlurredImageViewTest() {
    VVAdBlurredImageView::setSliceQueue(queue_);
    view_->setDelegate(delegate_);
  }
  ~VVAdBlurredImageViewTest() override { VVAdBlurredImageView::setSliceQueue(nullptr); }
  // Runs the held cuts (in the order given) and what they post to the main thread.
  void runCuts(std::vector<std::size_t> order = {}) {
    auto tasks = std::move(queue_->tasks);
    queue_->tasks.clear();
    if (order.empty()) {
      for (std::size_t i = 0; i < tasks.size(); ++i) order.push_back(i);
    }
    for (std::size_t i : order) tasks[i]();
    bool done = false;
    platform::DispatchQueue::main()->async([&] { done = true; });
    platform::RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds);
  }

  std::shared_ptr<HeldCutQueue> queue_ = std::make_shared<HeldCutQueue>();
  std::shared_ptr<VVAdBlurredImageView> view_ = VVAdBlurredImageView::make();
  std::shared_ptr<CountingBlurDelegate> delegate_ = std::make_shared<CountingBlurDelegate>();
  ImagePtr wide_ = twoToned(600, 300, {255, 0, 0, 255}, {0, 0, 255, 255});
};

TEST_F(VVAdBlurredImageViewTest, ThePictureSpansTheWidthBetweenTwoStrips) {
  struct Case {
    Rect frame;
    ImagePtr image;
    VVAspectRatioInfo info;
    Rect top, middle, bottom;
  } cases[] = {
      {Rect(0, 0, 300, 250), wide_, {{300, 50}, {300, 250}, {300, 150}, {1, 0.2f}},
       Rect(0, 0, 300, 50), Rect(0, 48, 300, 154), Rect(0, 202, 300, 50)},
      // 101 points to share: 50 each, and the lower strip runs past the bottom.
      {Rect(0, 0, 300, 251), wide_, {{300, 50}, {300, 251}, {300, 150}, {1, 50.0f / 251}},
       Rect(0, 0, 300, 50), Rect(0, 48, 300, 154), Rect(0, 202, 300, 50)},
      // Taller than the view: the strips are negative.
      {Rect(0, 0, 100, 40), wide_, {{100, -5}, {100, 40}, {100, 50}, {1, -5.0f / 40}},
       Rect(0, 0, 100, -5), Rect(0, -2, 100, 54), Rect(0, 47, 100, -5)},
      {Rect(0, 0, 300, 250), nullptr, {{}, {300, 250}, {}, {}}, Rect(), Rect(0, -2, 0, 4),
       Rect(0, 2, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.height());
    auto view = VVAdBlurredImageView::make(c.image, c.image);
    view->setFrame(c.frame);
    EXPECT_EQ(view->infoForRequestedSize(c.frame.size), c.info);
    EXPECT_EQ(view->topBlurredView().frame(), c.top.standardized());
    EXPECT_EQ(view->imageView().frame(), c.middle);
    EXPECT_EQ(view->bottomBlurredView().frame(), c.bottom.standardized());
  }
}

TEST_F(VVAdBlurredImageViewTest, StripsMirrorThePictureEdgesOnceCut) {
  view_->setImage(wide_);
  EXPECT_TRUE(queue_->tasks.empty());  // a 0 x 0 view cuts nothing
  view_->setBlurredImage(wide_);
  EXPECT_TRUE(queue_->tasks.empty());
  view_->setFrame(Rect(0, 0, 300, 250));
  ASSERT_EQ(queue_->tasks.size(), 1u);
  EXPECT_EQ(view_->imageView().image(), nullptr);  // shown once the cut is in
  runCuts();
  EXPECT_EQ(delegate_->loads, 1);
  EXPECT_EQ(view_->imageView().image(), wide_);
  auto top = view_->topBlurredView().image(), bottom = view_->bottomBlurredView().image();
  ASSERT_TRUE(top && bottom);
  EXPECT_EQ(top->bitmap().width(), 300);
  EXPECT_EQ(top->bitmap().height(), 50);
  EXPECT_EQ(top->bitmap().pixel(150, 49), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(bottom->bitmap().pixel(150, 0), (Pixel{0, 0, 255, 255}));

  // The same picture or frame again starts nothing; an empty frame neither.
  view_->setImage(wide_);
  view_->setFrame(Rect(0, 0, 300, 250));
  view_->setFrame(Rect());
  EXPECT_TRUE(queue_->tasks.empty());
}

TEST_F(VVAdBlurredImageViewTest, ACutOfAnEarlierPictureFinishingLastIsDropped) {
  view_->setFrame(Rect(0, 0, 300, 250));
  view_->setImage(wide_);
  view_->setBlurredImage(wide_);
  auto green = twoToned(600, 300, {0, 255, 0, 255}, {0, 255, 0, 255});
  view_->setImage(green);
  view_->setBlurredImage(green);
  ASSERT_EQ(queue_->tasks.size(), 3u);  // two of the first blurred picture, one of the green
  runCuts({2, 0, 1});                    // the first picture's cuts finish last
  EXPECT_EQ(delegate_->loads, 1);
  EXPECT_EQ(view_->imageView().image(), green);
  EXPECT_EQ(view_->topBlurredView().image()->bitmap().pixel(10, 10), (Pixel{0, 255, 0, 255}));

  // Several cuts of the picture the view holds each report.
  view_->setFrame(Rect(0, 0, 320, 250));
  view_->setFrame(Rect(0, 0, 300, 250));
  runCuts({1, 0});
  EXPECT_EQ(delegate_->loads, 3);
}

TEST(VVAdBlurredImageViewGeometryTest, RectanglesTurnToABottomLeftOrigin) {
  platform::ui::View view(Rect(0, 0, 300, 250));
  EXPECT_EQ(VVAdBlurredImageView::convertRectToCoreImageCoordinates(Rect(0, 10, 300, 50), view),
            Rect(0, 190, 300, 50));
}

}  // namespace
