/*
 * Keeps a private subtree at index 0 of the view: an outer clipping view, a container inside it,
 * and in the container the toolbar with its blur and, above that, the colour overlay.
 * initComplete_ decides how the overrides act: while it is false they pass straight to View, which
 * covers both the building in createUI() and systems where nothing is built. Once it is true,
 * background colours go to the overlay, size changes are carried into the subtree, and child
 * indexes are shifted by one to step over it.
 */
#include "app/widgets/ZVTranslucentView.h"

#include <algorithm>

#include "platform/app/DeviceFacts.h"

using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::ViewPtr;

namespace {
// With flexible margins and no flexible size, the two clipping views are not stretched by
// autoresizing; setFrame, setBounds and growContainer size them explicitly.
constexpr unsigned kFlexibleMargins =
    platform::ui::kAutoresizingFlexibleLeftMargin | platform::ui::kAutoresizingFlexibleRightMargin |
    platform::ui::kAutoresizingFlexibleTopMargin | platform::ui::kAutoresizingFlexibleBottomMargin;
constexpr unsigned kFlexibleSize =
    platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleHeight;

bool isClear(const Color& c) { return c == Color::clearColor(); }
}  // namespace

ZVTranslucentView::ZVTranslucentView(const Rect& frame) : View(frame) { createUI(); }

void ZVTranslucentView::createUI() {
  // Systems before 7.0 have no translucent bars: the view stays a plain view there.
  if (!platform::DeviceFacts::shared().systemVersionAtLeast("7.0")) return;
  Rect b = bounds();
  // Read before the view's own background is cleared at the end of this method; later it would be
  // the clear colour. The overlay below reads the background early for the same reason.
  ilColorBG_ = backgroundColor();
  translucent_ = true;
  translucentAlpha_ = 1;

  nonexistentSubview_ = std::make_shared<View>(b);
  nonexistentSubview_->setBackgroundColor(Color::clearColor());
  nonexistentSubview_->setClipsToBounds(true);
  nonexistentSubview_->setAutoresizingMask(kFlexibleMargins);
  View::insertSubview(nonexistentSubview_, 0);

  toolbarContainerClipView_ = std::make_shared<View>(b);
  toolbarContainerClipView_->setBackgroundColor(Color::clearColor());
  toolbarContainerClipView_->setClipsToBounds(true);
  toolbarContainerClipView_->setAutoresizingMask(kFlexibleMargins);
  nonexistentSubview_->addSubview(toolbarContainerClipView_);

  // The bar starts one point above the container and is one point taller: for a height of 64 it
  // runs from -1 to 64, and the container clips the topmost point away.
  toolBar_ = std::make_shared<platform::ui::Toolbar>(
      Rect(b.origin.x, b.origin.y - 1, b.width(), b.height() + 1));
  ilDefaultColorBG_ = toolBar_->barTintColor();
  // The bar's look: a blur of what lies beneath the view, under a light veil in the bar's tint.
  toolBar_->setBackgroundColor(Color::clearColor());
  blur_ = std::make_shared<ZVBlurView>(toolBar_->bounds());
  blur_->setBlurRadius(10);
  blur_->setAutoresizingMask(kFlexibleSize);
  toolBar_->insertSubview(blur_, 0);
  // Needs both the toolbar and the blur to exist, so it comes after the two are made.
  updateBarTint();
  toolBar_->setAutoresizingMask(kFlexibleSize);
  toolbarContainerClipView_->addSubview(toolBar_);

  overlay_ = std::make_shared<View>(b);
  overlay_->setBackgroundColor(backgroundColor());
  overlay_->setAutoresizingMask(kFlexibleSize);
  toolbarContainerClipView_->addSubview(overlay_);

  View::setBackgroundColor(Color::clearColor());
  // Set last, since from here on the overrides use the subviews made above without checking them
  // for null.
  initComplete_ = true;
}

void ZVTranslucentView::updateBarTint() {
  constexpr double kVeilAlpha = 0.6;
  Color veil = toolBar_->barTintColor().value_or(Color::rgba(0.97, 0.97, 0.97, 1));
  // Caps the veil's opacity so that the blur stays visible: an opaque tint is laid on at 0.6,
  // while a tint of alpha 0.3 keeps 0.3. With no tint a near-white at 0.6 is used.
  blur_->setBlurTintColor(veil.withAlpha(std::min(veil.alpha, kVeilAlpha)));
}

void ZVTranslucentView::didMoveToSuperview() {
  // The constructor runs before there is a superview, so the blur learns here what it lies over,
  // and again after each move.
  if (blur_) blur_->setUnderlyingView(superview());
}

void ZVTranslucentView::setTranslucent(bool translucent) {
  translucent_ = translucent;
  if (!toolBar_) return;
  toolBar_->setTranslucent(translucent);
  if (translucent) {
    toolBar_->setHidden(false);
    toolBar_->setBarTintColor(ilColorBG_);
    updateBarTint();
    View::setBackgroundColor(Color::clearColor());
  } else {
    toolBar_->setHidden(true);
    View::setBackgroundColor(ilColorBG_);
  }
}

void ZVTranslucentView::setTranslucentAlpha(float alpha) {
  translucentAlpha_ = std::clamp(alpha, 0.0f, 1.0f);
  if (toolBar_) toolBar_->setAlpha(translucentAlpha_);
}

void ZVTranslucentView::setTranslucentTintColor(std::optional<Color> color) {
  translucentTint_ = color;
  if (!toolBar_) return;
  // Clear stands for "default", so the tint saved in createUI() goes to the bar, while
  // translucentTint_ keeps the colour as the caller gave it. An empty value is passed on as it is,
  // and updateBarTint() then falls back to near-white.
  toolBar_->setBarTintColor(color && isClear(*color) ? ilDefaultColorBG_ : color);
  updateBarTint();
}

int ZVTranslucentView::translucentStyle() const {
  return toolBar_ ? static_cast<int>(toolBar_->barStyle()) : 0;
}

void ZVTranslucentView::setTranslucentStyle(int style) {
  if (toolBar_) toolBar_->setBarStyle(static_cast<platform::ui::Toolbar::BarStyle>(style));
}

void ZVTranslucentView::setBackgroundColor(std::optional<Color> color) {
  if (!initComplete_) {
    View::setBackgroundColor(color);
    return;
  }
  // Remembered in either mode, because setTranslucent() needs the latest colour when it switches.
  ilColorBG_ = color;
  if (translucent_) {
    overlay_->setBackgroundColor(color);
    View::setBackgroundColor(Color::clearColor());
  } else {
    View::setBackgroundColor(ilColorBG_);
  }
}

// Grows in each direction separately and never shrinks: a 320 by 64 container asked for 200 by 100
// becomes 320 by 100. The outer view has the exact bounds and clips what sticks out.
void ZVTranslucentView::growContainer(platform::ui::Size size) {
  Rect current = toolbarContainerClipView_->frame();
  toolbarContainerClipView_->setFrame(
      Rect(0, 0, std::max(current.width(), size.width), std::max(current.height(), size.height)));
}

void ZVTranslucentView::setFrame(const Rect& frame) {
  if (!initComplete_) return View::setFrame(frame);
  growContainer(frame.size);
  View::setFrame(frame);
  // Comes after View::setFrame, because bounds() has to show the new size already.
  nonexistentSubview_->setFrame(bounds());
}

void ZVTranslucentView::setBounds(const Rect& bounds) {
  if (!initComplete_) return View::setBounds(bounds);
  growContainer(bounds.size);
  View::setBounds(bounds);
  // The parameter hides the method of the same name, hence this->; the value read is the one the
  // base class has stored.
  nonexistentSubview_->setFrame(this->bounds());
}

std::vector<ViewPtr> ZVTranslucentView::subviews() const {
  auto list = View::subviews();
  if (initComplete_) std::erase(list, nonexistentSubview_);
  return list;
}

void ZVTranslucentView::insertSubview(const ViewPtr& view, std::size_t index) {
  // A caller's index 0 becomes 1, which keeps the private view at the bottom and matches the
  // numbering of subviews().
  View::insertSubview(view, initComplete_ ? index + 1 : index);
}

void ZVTranslucentView::exchangeSubviews(std::size_t index1, std::size_t index2) {
  if (initComplete_) ++index1, ++index2;
  View::exchangeSubviews(index1, index2);
}

void ZVTranslucentView::sendSubviewToBack(const ViewPtr& view) {
  if (!initComplete_) return View::sendSubviewToBack(view);
  // The back, for callers, is index 1. The base method is called directly so that the index is not
  // shifted a second time; null and views that are not direct children are ignored.
  if (view && view->superviewPointer() == this) View::insertSubview(view, 1);
}
