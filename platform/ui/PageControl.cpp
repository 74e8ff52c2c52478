/*
 * Keeps a page index within the page count, moves it by one when a touch ends inside, and draws a
 * centred row of dots.
 */
#include "platform/ui/PageControl.h"

#include <algorithm>

namespace platform::ui {

void PageControl::setNumberOfPages(int n) {
  pages_ = std::max(0, n);
  // Fewer pages may leave the index too high, so it is clamped again.
  setCurrentPage(current_);
  if (hidesForSingle_) setHidden(pages_ <= 1);
}

void PageControl::setCurrentPage(int page) {
  current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
  setNeedsDisplay();
}

void PageControl::trackingEnded(Point p, bool inside) {
  if (!inside || pages_ == 0) return;
  int before = current_;
  setCurrentPage(p.x < bounds().midX() ? current_ - 1 : current_ + 1);
  // Clamping at either end leaves the index unchanged, and then no event goes out.
  if (current_ != before) sendActionsForControlEvents(kControlEventValueChanged);
}

void PageControl::drawRect(graphics::Context& ctx, const Rect&) {
  if (pages_ == 0 || (hidesForSingle_ && pages_ == 1)) return;
  Size total = sizeForNumberOfPages(pages_);
  Rect b = bounds();
  // Three pages are 3 * 16 - 9 = 39 wide: dots of 7 start at 0, 16 and 32.
  double x = b.midX() - total.width / 2;
  for (int i = 0; i < pages_; ++i, x += 16) {
    ctx.setFillColor(i == current_ ? currentTint_.value_or(Color::whiteColor())
                                   : pageTint_.value_or(Color::withWhite(1, 0.2)));
    ctx.fillPath(graphics::Path::ellipse(Rect(x, b.midY() - 3.5, 7, 7)));
  }
}

}  // namespace platform::ui
