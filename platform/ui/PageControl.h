#pragma once

#include "platform/ui/Control.h"

namespace platform::ui {

// Dots for pages; a tap on the left or right half moves one page and sends ValueChanged.
class PageControl : public Control {
 public:
  using Control::Control;

  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int n);
  int currentPage() const { return current_; }
  // Clamped to the pages there are.
  void setCurrentPage(int page);
  bool hidesForSinglePage() const { return hidesForSingle_; }
  void setHidesForSinglePage(bool h) { hidesForSingle_ = h; }
  std::optional<Color> pageIndicatorTintColor() const { return pageTint_; }
  void setPageIndicatorTintColor(std::optional<Color> c) { pageTint_ = c; }
  std::optional<Color> currentPageIndicatorTintColor() const { return currentTint_; }
  void setCurrentPageIndicatorTintColor(std::optional<Color> c) { currentTint_ = c; }

  Size sizeForNumberOfPages(int pages) const { return {pages > 0 ? pages * 16.0 - 9 : 0, 37}; }
  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 protected:
  void trackingEnded(Point p, bool inside) override;

 private:
  int pages_ = 0;
  int current_ = 0;
  bool hidesForSingle_ = false;
  std::optional<Color> pageTint_;
  std::optional<Color> currentTint_;
};

}  // namespace platform::ui
