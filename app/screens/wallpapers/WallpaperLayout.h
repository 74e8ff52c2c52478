#pragma once

#include <memory>

#include "platform/ui/CollectionView.h"

// The common layout of the wallpaper grids: a white root view and a vertical grid filling it,
// 10 points between items and lines. The side insets leave the items (whose sizes the grids
// compute) a point or two to spare, so that rounding never pushes the last column down a line.
namespace wallpaper_layout {

inline constexpr double kCategoriesInset = 9;  // two columns of width × 0.5 − 15
inline constexpr double kWallpapersInset = 4;  // three columns of width / 3 − 10

// The value rounded to single precision, as sizes kept in single-precision fields are. (A plain
// cast may be elided by the optimiser, which is allowed to keep excess precision.)
double singlePrecision(double value);

std::shared_ptr<platform::ui::View> makeRootView();
std::shared_ptr<platform::ui::CollectionView> makeGrid(const platform::ui::Rect& frame,
                                                       double sideInset);

}  // namespace wallpaper_layout
