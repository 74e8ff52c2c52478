#include "app/widgets/ZVBlurView.h"

#include "platform/graphics/Blur.h"
#include "platform/ui/Renderer.h"

using platform::ui::Rect;

ZVBlurView::ZVBlurView(const Rect& frame) : View(frame) {
  setBackgroundColor(platform::ui::Color::clearColor());
  setOpaque(false);
}

void ZVBlurView::drawRect(platform::graphics::Context& ctx, const Rect&) {
  auto underlying = underlying_.lock();
  View* under = underlying ? underlying.get() : superviewPointer();
  if (!blurEnabled_ || !under || !isDescendantOf(*under) || under == this) return;
  // What lies beneath: the underlying view's background and own drawing and its subviews below the
  // one that holds this view, at full opacity (the underlying view's own opacity applies to the
  // blur as to everything in it).
  Rect ub = under->bounds();
  platform::graphics::Context beneath(ub.size, ctx.scale());
  beneath.translate(-ub.x(), -ub.y());
  if (auto background = under->backgroundColor(); background && background->alpha > 0) {
    beneath.setFillColor(*background);
    beneath.fillRect(ub);
  }
  beneath.saveState();
  under->drawRect(beneath, ub);
  beneath.restoreState();
  for (const auto& sibling : under->allSubviews()) {
    if (isDescendantOf(*sibling)) break;
    platform::ui::drawLayerTree(beneath, sibling->layer());
  }

  // The blur radius is in points; the filter's deviation is half of it, in pixels.
  auto blurred = platform::graphics::gaussianBlur(beneath.image(), blurRadius_ * ctx.scale() / 2);
  Rect mine = convertRectTo(bounds(), under);
  ctx.saveState();
  ctx.clipToRect(bounds());
  ctx.drawImage(blurred, Rect(ub.x() - mine.x(), ub.y() - mine.y(), ub.width(), ub.height()));
  if (tint_ && tint_->alpha > 0) {
    ctx.setFillColor(*tint_);
    ctx.fillRect(bounds());
  }
  ctx.restoreState();
}
