/*
 * Places, draws and presses the bar's parts from one source, slots(), which works the frames out
 * afresh from the navigation items of the weakly held controllers. Layout, hit testing and drawing
 * first run installItemViews(), which makes the bar's subviews match the views in those slots;
 * drawing then paints the slots that have no view, and a lifted finger is matched against the same
 * frames. The appearance tint stands apart: it is one value for the process, behind a mutex.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {

constexpr double kBarMargin = 8;
constexpr double kBarItemSpacing = 8;
constexpr double kChevronWidth = 12.5;
constexpr double kChevronHeight = 21;
constexpr double kChevronGap = 6;
// A back title wider than this gives way to "Back".
constexpr double kLongestBackTitle = 100;
constexpr double kTitleFontSize = 17;

Font itemFont(const BarButtonItem& item) {
  return item.style() == BarButtonItem::Style::Done ? Font::boldSystemFont(kTitleFontSize)
                                                    : Font::systemFont(kTitleFontSize);
}

// Kinds without a case give an empty text, so such an item takes no width unless it has a title, a
// custom view, a width or an image.
std::string systemItemTitle(BarButtonItem::SystemItem kind) {
  using K = BarButtonItem::SystemItem;
  switch (kind) {
    case K::Done:
      return "Done";
    case K::Cancel:
      return "Cancel";
    case K::Edit:
      return "Edit";
    case K::Save:
      return "Save";
    case K::Add:
      return "+";
    case K::Search:
      return "Search";
    case K::Refresh:
      return "Refresh";
    case K::Stop:
      return "Stop";
    case K::Trash:
      return "Delete";
    case K::Reply:
      return "Reply";
    default:
      return "";
  }
}

std::string itemText(const BarButtonItem& item) {
  if (!item.title().empty()) return item.title();
  return systemItemTitle(item.systemItem());
}

double textWidth(const std::string& text, const Font& font) {
  if (text.empty()) return 0;
  return graphics::TextLayout(text, graphics::TextStyle{.font = font}, 0).size().width;
}

// The first match wins: custom view, explicit width, image, then text. Only a custom view brings
// its own height, which slots() then centres; the others fill the bar's height.
Size itemSize(const BarButtonItem& item) {
  if (auto custom = item.customView()) return custom->frame().size;
  if (item.width() > 0) return {item.width(), NavigationBar::kHeight};
  if (auto image = item.image()) return {image->size().width, NavigationBar::kHeight};
  return {textWidth(itemText(item), itemFont(item)), NavigationBar::kHeight};
}

// An item's own tint goes before the bar's. Dimming scales the alpha the colour already has: 1
// becomes 0.35, and 0.5 becomes 0.175.
Color itemColor(const BarButtonItem& item, const Color& barTint) {
  Color c = item.tintColor().value_or(barTint);
  return item.isEnabled() ? c : c.withAlpha(c.alpha * 0.35);
}

std::mutex& appearanceMutex() {
  // Guards the appearance tint.
  static std::mutex m;
  return m;
}
// Hands out a reference to the shared value, so callers must hold appearanceMutex() for as long as
// they use it.
std::optional<Color>& appearanceTint() {
  static std::optional<Color> tint;
  return tint;
}

}  // namespace

std::optional<Color> NavigationBar::appearanceTintColor() {
  std::lock_guard lock(appearanceMutex());
  return appearanceTint();
}

void NavigationBar::setAppearanceTintColor(std::optional<Color> color) {
  std::lock_guard lock(appearanceMutex());
  appearanceTint() = color;
}

// The view's own background is left empty because drawRect() paints it, and does so above the
// bounds as well.
NavigationBar::NavigationBar() : View(Rect(0, 0, Screen::main().size().width, kHeight)) {
  setBackgroundColor(std::nullopt);
  setAutoresizingMask(kAutoresizingFlexibleWidth);
}

void NavigationBar::setBarTintColor(std::optional<Color> color) {
  barTint_ = color;
  setNeedsDisplay();
}

void NavigationBar::setTranslucent(bool translucent) {
  translucent_ = translucent;
  setNeedsDisplay();
}

void NavigationBar::setBackgroundImage(ImagePtr image) {
  background_ = std::move(image);
  setNeedsDisplay();
}

void NavigationBar::setShadowImage(ImagePtr image) {
  shadow_ = std::move(image);
  setNeedsDisplay();
}

void NavigationBar::setTitleColor(std::optional<Color> color) {
  titleColor_ = color;
  setNeedsDisplay();
}

void NavigationBar::setControllers(const std::shared_ptr<ViewController>& top,
                                   const std::shared_ptr<ViewController>& back) {
  top_ = top;
  back_ = back;
  // Done here and not left to the next layout, so the views of the screen that went away leave the
  // bar at once.
  installItemViews();
  setNeedsDisplay();
}

// The controller is held only during this call. The pointer returned stays good only while someone
// else keeps that controller alive, so it must not be stored.
NavigationItem* NavigationBar::topItem() const {
  auto top = top_.lock();
  return top ? &top->navigationItem() : nullptr;
}

NavigationItem* NavigationBar::backItem() const {
  auto back = back_.lock();
  return back ? &back->navigationItem() : nullptr;
}

// No value means there is no back item; an empty string means a back item that shows only its
// chevron.
std::optional<std::string> NavigationBar::backButtonTitle() const {
  NavigationItem* top = topItem();
  NavigationItem* back = backItem();
  if (!top || !back || top->hidesBackButton || !top->leftBarButtonItems.empty()) {
    return std::nullopt;
  }
  std::string title = back->backBarButtonItem ? back->backBarButtonItem->title() : back->title;
  // Only a title taken from the screen below is replaced when it is empty or too wide. A back bar
  // button item's title is used as it stands, even when empty or long.
  if (!back->backBarButtonItem &&
      (title.empty() || textWidth(title, Font::systemFont(kTitleFontSize)) > kLongestBackTitle)) {
    title = "Back";
  }
  return title;
}

// The order matters to touchesEnded(), which takes the first slot that matches: the title comes
// last, so the items win where their enlarged touch areas reach over it.
std::vector<NavigationBar::Slot> NavigationBar::slots() const {
  std::vector<Slot> out;
  NavigationItem* top = topItem();
  if (!top) return out;
  const double width = bounds().width();
  double left = kBarMargin;
  if (auto back = backButtonTitle()) {
    // A title 40 wide gives 12.5 + 6 + 40 = 58.5, and the next item starts at 8 + 58.5 + 8 = 74.5.
    double w =
        kChevronWidth +
        (back->empty() ? 0 : kChevronGap + textWidth(*back, Font::systemFont(kTitleFontSize)));
    out.push_back({Slot::Kind::Back, Rect(left, 0, w, kHeight), nullptr, nullptr, *back});
    left += w + kBarItemSpacing;
  }
  for (const auto& item : top->leftBarButtonItems) {
    if (!item) continue;
    Size s = itemSize(*item);
    out.push_back({Slot::Kind::Left, Rect(left, (kHeight - s.height) / 2, s.width, s.height), item,
                   item->customView(), itemText(*item)});
    left += s.width + kBarItemSpacing;
  }
  double right = width - kBarMargin;
  // Runs inwards from the right edge, so the first item in the list is the outermost. On a bar 320
  // wide an item 40 wide takes 272 to 312, and the next one ends at 264.
  for (const auto& item : top->rightBarButtonItems) {
    if (!item) continue;
    Size s = itemSize(*item);
    right -= s.width;
    out.push_back({Slot::Kind::Right, Rect(right, (kHeight - s.height) / 2, s.width, s.height),
                   item, item->customView(), itemText(*item)});
    right -= kBarItemSpacing;
  }
  // The title is centred on the bar and kept clear of the items on either side.
  Size size = top->titleView
                  ? top->titleView->frame().size
                  : Size{textWidth(top->title, Font::boldSystemFont(kTitleFontSize)), kHeight};
  // Half the width a centred title may take, set by the tighter side. With width 320, left 74.5
  // and right 264 it is min(85.5, 104) = 85.5, so the title gets at most 171. When items reach
  // past the middle it is 0, never negative.
  const double room = std::max(0.0, std::min(width / 2 - left, right - width / 2));
  if (size.width / 2 > room) size.width = 2 * room;
  out.push_back(
      {Slot::Kind::Title,
       Rect((width - size.width) / 2, (kHeight - size.height) / 2, size.width, size.height),
       nullptr, top->titleView, top->title});
  return out;
}

// Changes only what differs, so it can run before every layout, hit test and draw without
// disturbing views already in place. A subview that belongs to no current slot is removed, whoever
// added it.
void NavigationBar::installItemViews() {
  std::vector<ViewPtr> shown;
  for (const Slot& slot : slots()) {
    if (!slot.view) continue;
    if (slot.view->frame() != slot.frame) slot.view->setFrame(slot.frame);
    shown.push_back(slot.view);
  }
  // Walks a copy, since removing a subview changes the bar's own list.
  for (const auto& sub : std::vector<ViewPtr>(allSubviews())) {
    if (std::find(shown.begin(), shown.end(), sub) == shown.end()) sub->removeFromSuperview();
  }
  for (const auto& view : shown) {
    if (view->superviewPointer() != this) addSubview(view);
  }
}

void NavigationBar::layoutSubviews() { installItemViews(); }

// Items may have changed since the last layout, so the views are brought up to date before one of
// them is chosen for the touch.
ViewPtr NavigationBar::hitTest(Point point) {
  installItemViews();
  return View::hitTest(point);
}

// A bar at y 20 reaches up by 20, one at y 0 or sliding off the top by nothing, and one placed
// lower still by no more than 20.
double NavigationBar::backgroundReach() const { return std::clamp(frame().y(), 0.0, 20.0); }

void NavigationBar::drawRect(graphics::Context& ctx, const Rect&) {
  const double width = bounds().width();
  const Rect area(0, -backgroundReach(), width, kHeight + backgroundReach());
  if (background_) {
    if (!background_->bitmap().empty()) ctx.drawImage(background_->bitmap(), area);
  } else {
    Color fill = barTint_.value_or(Color::rgba(0.97, 0.97, 0.97, 1));
    // Scales the alpha the tint already has, so a tint that is partly see-through becomes more so.
    if (translucent_) fill = fill.withAlpha(fill.alpha * (barTint_ ? 0.85 : 0.92));
    ctx.setFillColor(fill);
    ctx.fillRect(area);
  }
  if (shadow_) {
    if (!shadow_->bitmap().empty()) {
      ctx.drawImage(shadow_->bitmap(), Rect(0, kHeight, width, shadow_->size().height));
    }
  } else {
    ctx.setFillColor(Color::rgba(0, 0, 0, 0.3));
    // Starts at the bar's bottom edge, so the line lies just below the bounds and covers none of
    // the bar.
    ctx.fillRect(Rect(0, kHeight, width, 0.5));
  }

  // Subviews are drawn after this: the ones the items show now are put in place first.
  installItemViews();
  const Color tint = tintColor();
  for (const Slot& slot : slots()) {
    if (slot.view) continue;
    if (slot.kind == Slot::Kind::Title) {
      ctx.drawText(slot.text, Rect(slot.frame.x(), (kHeight - 21) / 2, slot.frame.width(), 21),
                   {.font = Font::boldSystemFont(kTitleFontSize),
                    .color = titleColor_.value_or(Color::blackColor()),
                    .alignment = TextAlignment::Center});
      continue;
    }
    if (slot.kind == Slot::Kind::Back) {
      graphics::Path chevron;
      const double top = (kHeight - kChevronHeight) / 2;
      // For a slot at x 8 the stroke runs from (18.5, 12.5) to the tip at (10, 22) and back out to
      // (18.5, 32.5).
      chevron.moveTo({slot.frame.x() + kChevronWidth - 2, top + 1});
      chevron.lineTo({slot.frame.x() + 2, top + kChevronHeight / 2});
      chevron.lineTo({slot.frame.x() + kChevronWidth - 2, top + kChevronHeight - 1});
      // Saved and restored so that the line width, cap and join stay with the chevron and do not
      // reach what is drawn next.
      ctx.saveState();
      ctx.setStrokeColor(tint);
      ctx.setLineWidth(3);
      ctx.setLineCap(graphics::LineCap::Round);
      ctx.setLineJoin(graphics::LineJoin::Round);
      ctx.strokePath(chevron);
      ctx.restoreState();
      const double x = slot.frame.x() + kChevronWidth + kChevronGap;
      ctx.drawText(slot.text, Rect(x, (kHeight - 21) / 2, slot.frame.maxX() - x, 21),
                   {.font = Font::systemFont(kTitleFontSize), .color = tint});
      continue;
    }
    const Color color = itemColor(*slot.item, tint);
    if (auto image = slot.item->image()) {
      Rect target = contentRect(ContentMode::Center, image->size(), slot.frame);
      // An original image keeps its own colours, so neither the tint nor the dimming of a disabled
      // item shows on it; in the other modes the image is recoloured with both.
      if (image->renderingMode() == Image::RenderingMode::AlwaysOriginal) {
        ctx.drawImage(image->bitmap(), target);
      } else {
        ctx.drawImage(templateBitmap(*image, color), target);
      }
      continue;
    }
    ctx.drawText(slot.text, Rect(slot.frame.x(), (kHeight - 21) / 2, slot.frame.width() + 1, 21),
                 {.font = itemFont(*slot.item), .color = color});
  }
}

// Nothing happens when a finger goes down: the part is chosen where the finger lifts, in
// touchesEnded().
void NavigationBar::touchesBegan(const std::vector<Touch>&) {}

void NavigationBar::touchesEnded(const std::vector<Touch>& touches) {
  if (touches.empty()) return;
  const Point p = convertPointFrom(touches.front().location, nullptr);
  // Growing each frame by 4 makes the touch areas of neighbours, 8 apart, meet halfway between
  // them.
  for (const Slot& slot : slots()) {
    // Views take their own touches. Items take touches a little beyond their edges, as fingers
    // are wider than the drawing.
    if (slot.view || !slot.frame.insetBy(-kBarItemSpacing / 2, -kBarItemSpacing / 2).contains(p))
      continue;
    switch (slot.kind) {
      case Slot::Kind::Back:
        if (backAction_) backAction_();
        return;
      case Slot::Kind::Left:
      case Slot::Kind::Right:
        // The slot is a copy that shares ownership of the item, so the item outlives a handler
        // that replaces the bar's items or pops the screen.
        slot.item->press();
        return;
      case Slot::Kind::Title:
        return;
    }
  }
}

}  // namespace platform::ui
