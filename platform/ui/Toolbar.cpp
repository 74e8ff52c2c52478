/*
 * Lays out and draws a row of bar button items. itemFrames computes the slots from the bounds and
 * the items' widths, and both layoutSubviews and drawRect call it afresh, so custom views and
 * drawn items always agree on their places. Items with a custom view are subviews positioned by
 * layout, spaces only take up room, and the remaining items are painted as a title or, if they
 * have none, as an icon. Item widths are measured with the same font and title that drawing uses.
 */
#include "platform/ui/Toolbar.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextLayout.h"

namespace platform::ui {

namespace {

constexpr double kMargin = 8;
constexpr double kIconWidth = 30;
constexpr double kTitleFontSize = 17;

graphics::Font itemFont(const BarButtonItem& item) {
  const bool bold = item.style() == BarButtonItem::Style::Done ||
                    item.systemItem() == BarButtonItem::SystemItem::Done;
  return bold ? graphics::Font::boldSystemFont(kTitleFontSize)
              : graphics::Font::systemFont(kTitleFontSize);
}

std::string itemTitle(const BarButtonItem& item) {
  // An explicit title wins over the word for the system item. An empty result tells itemWidth and
  // drawRect to treat the item as an icon.
  if (!item.title().empty()) return item.title();
  switch (item.systemItem()) {
    case BarButtonItem::SystemItem::Done:
      return "Done";
    case BarButtonItem::SystemItem::Cancel:
      return "Cancel";
    default:
      return "";
  }
}

bool isSpace(const BarButtonItem& item) {
  return item.systemItem() == BarButtonItem::SystemItem::FlexibleSpace ||
         item.systemItem() == BarButtonItem::SystemItem::FixedSpace;
}

double itemWidth(const BarButtonItem& item) {
  // The order decides: a custom view's own width comes before an explicit width, and that before
  // anything measured.
  if (auto view = item.customView()) return view->frame().size.width;
  if (item.width() > 0) return item.width();
  if (item.systemItem() == BarButtonItem::SystemItem::FlexibleSpace) return 0;
  const std::string title = itemTitle(item);
  // This also catches a fixed space with neither width nor title, which therefore takes 30.
  if (title.empty()) return kIconWidth;
  return graphics::TextLayout(title, graphics::TextStyle{.font = itemFont(item)}, 0).size().width;
}

// The drawn system items: the arrows and the reload circle.
void drawIcon(graphics::Context& ctx, BarButtonItem::SystemItem kind, const Rect& slot) {
  const Point c{slot.origin.x + slot.size.width / 2, slot.origin.y + slot.size.height / 2};
  graphics::Path path;
  switch (kind) {
    case BarButtonItem::SystemItem::LeftArrow:
      path.moveTo({c.x + 6, c.y - 8});
      path.lineTo({c.x - 7, c.y});
      path.lineTo({c.x + 6, c.y + 8});
      ctx.fillPath(path);
      return;
    case BarButtonItem::SystemItem::RightArrow:
      path.moveTo({c.x - 6, c.y - 8});
      path.lineTo({c.x + 7, c.y});
      path.lineTo({c.x - 6, c.y + 8});
      ctx.fillPath(path);
      return;
    case BarButtonItem::SystemItem::Refresh: {
      // Most of a circle, open at the top, with an arrowhead at its end.
      constexpr double kPi = 3.14159265358979;
      graphics::Path circle;
      circle.moveTo({c.x + 8 * std::cos(-kPi / 3), c.y + 8 * std::sin(-kPi / 3)});
      // Runs from -60 to 270 degrees, a sweep of 330, and ends at the top of the circle, 8 above
      // the centre. The arrowhead is placed around that end point and points right, into the gap.
      circle.addArc(c, 8, -kPi / 3, -kPi / 2 + 2 * kPi, true);
      ctx.setLineWidth(2);
      ctx.strokePath(circle);
      path.moveTo({c.x - 1, c.y - 12});
      path.lineTo({c.x + 5, c.y - 8});
      path.lineTo({c.x - 1, c.y - 4});
      path.close();
      ctx.fillPath(path);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void Toolbar::setItems(std::vector<BarButtonItemPtr> items, bool /*animated*/) {
  for (const auto& item : items_) {
    // The view may have moved to another parent since it was added here, and must then be left
    // where it is.
    if (auto view = item->customView(); view && view->superview().get() == this) {
      view->removeFromSuperview();
    }
  }
  // Replaced only after the loop above, which needs the old list to find the views to remove.
  items_ = std::move(items);
  for (const auto& item : items_) {
    if (auto view = item->customView()) addSubview(view);
  }
  // Layout places the custom views and a redraw paints the other items, so a new list needs both.
  setNeedsLayout();
  setNeedsDisplay();
}

std::vector<Rect> Toolbar::itemFrames() const {
  const Rect b = bounds();
  double fixed = 0;
  int flexible = 0;
  for (const auto& item : items_) {
    // A flexible space with an explicit width does not stretch and counts as fixed. The second
    // loop must apply the same test.
    if (item->systemItem() == BarButtonItem::SystemItem::FlexibleSpace && item->width() <= 0) {
      ++flexible;
    } else {
      fixed += itemWidth(*item);
    }
  }
  // There is a margin before each item and one after the last: four items have five margins, 40 in
  // all.
  const double gaps = kMargin * static_cast<double>(items_.size() + 1);
  // When the items do not fit, flexible spaces shrink to 0 and later frames run past the right
  // edge.
  const double share =
      flexible > 0 ? std::max(0.0, b.size.width - fixed - gaps) / flexible : 0;
  std::vector<Rect> frames;
  double x = b.origin.x + kMargin;
  for (const auto& item : items_) {
    const bool stretches =
        item->systemItem() == BarButtonItem::SystemItem::FlexibleSpace && item->width() <= 0;
    const double width = stretches ? share : itemWidth(*item);
    frames.push_back({x, b.origin.y, width, b.size.height});
    x += width + kMargin;
  }
  return frames;
}

void Toolbar::layoutSubviews() {
  const auto frames = itemFrames();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto view = items_[i]->customView();
    if (!view) continue;
    const Size size = view->frame().size;
    // Only the position changes. The width must stay as it is because itemWidth reads it back from
    // the frame at the next pass.
    view->setFrame({frames[i].origin.x,
                    frames[i].origin.y + (frames[i].size.height - size.height) / 2, size.width,
                    size.height});
  }
}

void Toolbar::drawRect(graphics::Context& ctx, const Rect& /*rect*/) {
  const auto frames = itemFrames();
  const Color tint = tintColor();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const BarButtonItem& item = *items_[i];
    if (item.customView() || isSpace(item)) continue;
    Color color = item.tintColor().value_or(tint);
    // Scales the colour's own alpha, so a tint at 0.5 is drawn at 0.175 while disabled.
    if (!item.isEnabled()) color = color.withAlpha(color.alpha * 0.35);
    ctx.setFillColor(color);
    ctx.setStrokeColor(color);
    const std::string title = itemTitle(item);
    if (title.empty()) {
      // A kind for which drawIcon has no shape keeps its slot but shows nothing.
      drawIcon(ctx, item.systemItem(), frames[i]);
      continue;
    }
    graphics::TextStyle style{.font = itemFont(item), .color = color};
    const double lineHeight = style.font.lineHeight();
    // The line is centred vertically: a line height of 20 in a bar 44 high starts 12 below the
    // top.
    ctx.drawText(title,
                 {frames[i].origin.x, frames[i].origin.y + (frames[i].size.height - lineHeight) / 2,
                  frames[i].size.width, lineHeight},
                 style);
  }
}

}  // namespace platform::ui
