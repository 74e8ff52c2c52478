/*
 * Builds the white root view and the grid that the wallpaper screens share, and rounds sizes to
 * single precision.
 */
#include "app/screens/wallpapers/WallpaperLayout.h"

#include "platform/app/DeviceFacts.h"

using namespace platform::ui;

namespace wallpaper_layout {

namespace {
constexpr unsigned kFlexibleSize = kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight;
}

double singlePrecision(double value) {
  // For example, 14.0 / 3.0 comes back as about 4.6666665.
  const volatile float rounded = static_cast<float>(value);
  return rounded;
}

std::shared_ptr<View> makeRootView() {
  const auto screen = platform::DeviceFacts::shared().screen();
  auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
  root->setBackgroundColor(Color::whiteColor());
  root->setAutoresizingMask(kFlexibleSize);
  return root;
}

std::shared_ptr<CollectionView> makeGrid(const Rect& frame, double sideInset) {
  auto layout = std::make_shared<CollectionViewFlowLayout>();
  // The item sizes count on this gap: at width 320, three wallpapers of 96.67 and two gaps take
  // 310 of the 312 points left between insets of 4.
  layout->setMinimumInteritemSpacing(10);
  layout->setMinimumLineSpacing(10);
  layout->setSectionInset(EdgeInsets{10, sideInset, 10, sideInset});
  auto grid = std::make_shared<CollectionView>(frame, layout);
  grid->setBackgroundColor(Color::whiteColor());
  grid->setAutoresizingMask(kFlexibleSize);
  return grid;
}

}  // namespace wallpaper_layout
