/*
 * Runs a tree of views whose geometry lives in their layers, and carries layout, tint, window
 * changes, touches and coordinates through it. Parents own children through subviews_, while
 * superview_ and the layer's view_ are raw back pointers that must be cleared by hand when a link
 * ends. insertSubview and removeFromSuperview place their hooks around the relinking, so "will"
 * hooks see the old tree and "did" hooks the new one. A size change resizes the children at once
 * but only marks layout, which waits for layoutIfNeeded. Focus is a single static slot shared by
 * all views.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cstdio>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/TypeName.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WebView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
// Holds the focused view weakly, so focus does not keep a view alive and a destroyed one reads as
// no first responder.
std::weak_ptr<View>& firstResponderSlot() {
  static std::weak_ptr<View> slot;
  return slot;
}
}  // namespace

Color systemTintColor() { return Color::rgba(0, 122 / 255.0, 1, 1); }

View::View() : View(Rect()) {}

View::View(const Rect& frame) : View(std::make_shared<Layer>(), frame) {}

View::View(LayerPtr layer, const Rect& frame) : layer_(std::move(layer)) {
  layer_->view_ = this;
  // The first frame is set with animation off, so a view built inside an animation block does not
  // grow out of its empty starting geometry.
  ViewAnimator::performWithoutAnimation([&] { layer_->setFrame(frame); });
}

View::~View() {
  // Other owners may keep a subview or the layer alive longer than this view, so their raw
  // pointers back to it are cleared here.
  for (auto& s : subviews_) s->superview_ = nullptr;
  layer_->view_ = nullptr;
}

void View::setFrame(const Rect& frame) {
  Size old = bounds().size;
  layer_->setFrame(frame);
  // Bounds are compared, not frames, so a pure move costs neither layout nor resizing. The old
  // size must be read before the layer changes, since resizeSubviews works from the difference.
  if (bounds().size != old) {
    setNeedsLayout();
    resizeSubviews(old);
  }
}

void View::setBounds(const Rect& bounds) {
  Size old = this->bounds().size;
  layer_->setBounds(bounds);
  // A change of origin alone, as when content scrolls, leaves the subviews' frames and the layout
  // mark as they are.
  if (bounds.size != old) {
    setNeedsLayout();
    resizeSubviews(old);
  }
}

Rect View::presentationFrame() const {
  LayerState s = layer_->presentationState();
  Point a = layer_->anchorPoint();
  // The rectangle is laid out around the anchor point, because the transform turns and scales
  // about it, and only then moved to the position. With size 100x50, anchor (0.5, 0.5), position
  // (200, 100) and no transform, local is (-50, -25, 100, 50) and the result (150, 75, 100, 50).
  Rect local(-a.x * s.bounds.width(), -a.y * s.bounds.height(), s.bounds.width(),
             s.bounds.height());
  return s.transform.apply(local).offsetBy(s.position.x, s.position.y);
}

void View::resizeSubviews(Size old) {
  if (!autoresizesSubviews_) return;
  Size now = bounds().size;
  double dw = now.width - old.width, dh = now.height - old.height;
  // Works on one axis: a, b and c are the leading margin, size and trailing margin before the
  // change. With a=10, b=60, c=30, flexible margin and size on the leading side and delta=35,
  // total is 70, so the view moves by 5 and grows by 30, and the fixed trailing margin stays 30.
  // The trailing share needs no output, as it is what remains.
  auto share = [](double delta, bool first, bool size, bool second, double a, double b, double c,
                  double& moveBy, double& growBy) {
    // Distributes the change among the flexible parts in proportion to their lengths.
    double total = (first ? a : 0) + (size ? b : 0) + (second ? c : 0);
    int count = first + size + second;
    moveBy = growBy = 0;
    if (count == 0) return;
    // Flexible parts with no length give no proportions to divide by, so each gets an equal share
    // instead.
    if (total <= 0) {
      if (first) moveBy = delta / count;
      if (size) growBy = delta / count;
      return;
    }
    if (first) moveBy = delta * a / total;
    if (size) growBy = delta * b / total;
  };
  for (auto& v : subviews_) {
    unsigned m = v->autoresizingMask_;
    if (m == kAutoresizingNone) continue;
    Rect f = v->frame();
    double mx, gw, my, gh;
    share(dw, m & kAutoresizingFlexibleLeftMargin, m & kAutoresizingFlexibleWidth,
          m & kAutoresizingFlexibleRightMargin, f.minX(), f.width(), old.width - f.maxX(), mx, gw);
    share(dh, m & kAutoresizingFlexibleTopMargin, m & kAutoresizingFlexibleHeight,
          m & kAutoresizingFlexibleBottomMargin, f.minY(), f.height(), old.height - f.maxY(), my,
          gh);
    // Goes through the child's own setFrame, so a changed size marks its layout and resizes its
    // subviews in turn.
    v->setFrame(Rect(f.x() + mx, f.y() + my, f.width() + gw, f.height() + gh));
  }
}

Color View::tintColor() const {
  for (const View* v = this; v; v = v->superview_) {
    if (v->tintColor_) return *v->tintColor_;
  }
  return systemTintColor();
}

void View::setTintColor(std::optional<Color> color) {
  tintColor_ = color;
  propagateTintChange();
}

void View::propagateTintChange() {
  tintColorDidChange();
  for (auto& s : subviews_) {
    // A subview with its own tint shields its whole subtree, whose effective colour has not
    // changed.
    if (!s->tintColor_) s->propagateTintChange();
  }
}

// The qualified call bypasses overrides, so a subclass that redefines insertSubview is not entered
// from here.
void View::addSubview(const ViewPtr& view) { View::insertSubview(view, subviews_.size()); }

void View::insertSubview(const ViewPtr& view, std::size_t index) {
  ZV_DCHECK(RunLoop::isMainThread());
  // Inserting an ancestor would close a loop, and the walks up superview_ would then never end.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  // Erasing the view from its parent's list may drop the last other reference, and the argument
  // may itself refer into that list.
  ViewPtr keep = view;
  Window* oldWindow = keep->rootWindow();
  Window* newWindow = rootWindow();
  // Within the same parent this is only a reorder, so no hooks run and nothing is marked for
  // layout.
  if (keep->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), keep);
    std::size_t at = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // The index counts positions before the erase, so it shifts down when the view came from
    // earlier in the list. In [A, B, C], moving A to index 2 gives [B, A, C], with A still just
    // before C.
    if (index > at) --index;
    subviews_.insert(
        subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), keep);
    return;
  }
  keep->willMoveToSuperview(this);
  if (oldWindow != newWindow) keep->notifyWindowChange(newWindow, false);
  // The view is taken from its old parent directly and not through removeFromSuperview, so it
  // hears one move instead of a removal and an addition, and a focused view keeps its focus.
  if (View* old = keep->superview_) {
    old->willRemoveSubview(*keep);
    auto& list = old->subviews_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  }
  // Clamped only now, after the hooks, which may have changed the list. An index past the end
  // means the front.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superview_ = this;
  keep->didMoveToSuperview();
  if (oldWindow != newWindow) keep->notifyWindowChange(newWindow, true);
  didAddSubview(*keep);
  // An inherited tint may differ under the new parent, so the subtree is told; a view with its own
  // tint is unaffected.
  if (!keep->tintColor_) keep->propagateTintChange();
  setNeedsLayout();
}

// Walks the subtree from the top down, telling a root view's controller before the view itself.
// The two passes, with did false and then true, come before and after the links change.
void View::notifyWindowChange(Window* newWindow, bool did) {
  if (did) {
    if (controller_) controller_->viewDidMoveToWindow(newWindow);
    didMoveToWindow();
  } else {
    if (controller_) controller_->viewWillMoveToWindow(newWindow);
    willMoveToWindow(newWindow);
  }
  for (auto& s : subviews_) s->notifyWindowChange(newWindow, did);
}

void View::insertSubviewAbove(const ViewPtr& view, const ViewPtr& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // An unknown sibling puts the view in front of everything. The index may point past the view's
  // present place, which insertSubview corrects: in [A, B, C], A above C asks for 3 and ends at 2.
  insertSubview(view, it == subviews_.end() ? subviews_.size()
                                            : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const ViewPtr& view, const ViewPtr& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // An unknown sibling puts the view at the very back.
  insertSubview(view, it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin()));
}

void View::exchangeSubviews(std::size_t i, std::size_t j) {
  if (i < subviews_.size() && j < subviews_.size()) std::swap(subviews_[i], subviews_[j]);
}

void View::bringSubviewToFront(const ViewPtr& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  subviews_.push_back(view);
}

void View::sendSubviewToBack(const ViewPtr& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), view);
}

void View::removeFromSuperview() {
  ZV_DCHECK(RunLoop::isMainThread());
  View* parent = superview_;
  if (!parent) return;
  // The parent's list may hold the last reference, and the hooks below still run on this view
  // after it is erased.
  auto self = shared_from_this();
  // Must be read before superview_ is cleared, since afterwards the walk to the root stops at this
  // view.
  bool hadWindow = rootWindow() != nullptr;
  willMoveToSuperview(nullptr);
  if (hadWindow) notifyWindowChange(nullptr, false);
  parent->willRemoveSubview(*this);
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  superview_ = nullptr;
  if (isFirstResponder()) firstResponderSlot().reset();
  didMoveToSuperview();
  if (hadWindow) notifyWindowChange(nullptr, true);
}

bool View::isDescendantOf(const View& view) const {
  for (const View* v = this; v; v = v->superview_) {
    if (v == &view) return true;
  }
  return false;
}

ViewPtr View::viewWithTag(int tag) {
  // The search starts with this view, and tags default to 0, so looking for 0 on an untagged view
  // returns that view.
  if (tag_ == tag) return shared_from_this();
  for (auto& s : subviews_) {
    if (auto found = s->viewWithTag(tag)) return found;
  }
  return nullptr;
}

Window* View::rootWindow() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  // The root may be a plain view that is in no window; the cast then gives null.
  return dynamic_cast<Window*>(const_cast<View*>(v));
}

std::shared_ptr<Window> View::window() const {
  Window* w = rootWindow();
  if (!w) return nullptr;
  // rootWindow has already checked the type, so a static cast is enough. The lock gives null for a
  // window that no shared pointer owns.
  return std::static_pointer_cast<Window>(w->weak_from_this().lock());
}

void View::layoutIfNeeded() {
  ZV_DCHECK(RunLoop::isMainThread());
  if (needsLayout_) {
    // Cleared before the layout runs, so a setNeedsLayout made during it survives for the next
    // pass.
    needsLayout_ = false;
    if (controller_) controller_->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller_) controller_->viewDidLayoutSubviews();
  }
  // Iterates over a copy, because layout code may add or remove subviews. Unmarked views are still
  // descended into, so a marked view deep in the tree is found.
  for (auto& s : std::vector<ViewPtr>(subviews_)) s->layoutIfNeeded();
}

void View::sizeToFit() {
  Size s = sizeThatFits(bounds().size);
  Rect f = frame();
  setFrame(Rect(f.origin, s));
}

void View::setNeedsDisplay() { layer_->setNeedsDisplay(); }

Responder View::nextResponder() const {
  if (controller_) return {nullptr, controller_};
  return {superview_, nullptr};
}

Responder Responder::nextResponder() const {
  if (view) return view->nextResponder();
  if (controller) return controller->nextResponder();
  return {};
}

ViewPtr View::hitTest(Point point) {
  // A miss here ends the search for the whole subtree, so parts of a subview that stick out of its
  // parent take no hits unless pointInside is overridden.
  if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01 || !pointInside(point)) {
    return nullptr;
  }
  // Later subviews lie in front, so the list is searched backwards and the frontmost hit wins.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    Point p = (*it)->convertPointFrom(point, this);
    if (auto hit = (*it)->hitTest(p)) return hit;
  }
  return shared_from_this();
}

bool View::pointInside(Point point) const {
  Rect b = bounds();
  // The far edges are excluded, so a point on the border shared by two adjacent views belongs to
  // only one of them.
  return point.x >= b.minX() && point.x < b.maxX() && point.y >= b.minY() && point.y < b.maxY();
}

namespace {

// The map from a view's coordinates to its superview's.
AffineTransform toSuperview(const View& v) {
  const Layer& l = v.layer();
  Rect b = l.bounds();
  Point a = l.anchorPoint();
  // The steps apply in order: make the point relative to the anchor, transform it, then move it to
  // the position. With bounds (0, 20, 100, 50), anchor (0.5, 0.5), position (200, 100) and no
  // transform, (0, 20) becomes (-50, -25) and then (150, 75).
  return AffineTransform::translation(-b.minX() - a.x * b.width(), -b.minY() - a.y * b.height())
      .concat(l.affineTransform())
      .concat(AffineTransform::translation(l.position().x, l.position().y));
}

AffineTransform toRoot(const View* v) {
  AffineTransform t;
  for (; v; v = v->superviewPointer()) {
    if (!v->superviewPointer()) break;  // the root's own coordinates are the window's
    t = t.concat(toSuperview(*v));
  }
  return t;
}

}  // namespace

Point View::convertPointTo(Point point, const View* view) const {
  // Conversions meet in root coordinates: up from this view, then down into the other by its
  // inverse map.
  Point root = toRoot(this).apply(point);
  return view ? toRoot(view).inverted().apply(root) : root;
}

Point View::convertPointFrom(Point point, const View* view) const {
  Point root = view ? toRoot(view).apply(point) : point;
  return toRoot(this).inverted().apply(root);
}

Rect View::convertRectTo(const Rect& rect, const View* view) const {
  AffineTransform t = toRoot(this);
  // The maps are joined before the rectangle is applied. A Rect cannot hold a rotation, so mapping
  // it in two steps could enlarge it twice.
  if (view) t = t.concat(toRoot(view).inverted());
  return t.apply(rect);
}

Rect View::convertRectFrom(const Rect& rect, const View* view) const {
  AffineTransform t = view ? toRoot(view) : AffineTransform();
  return t.concat(toRoot(this).inverted()).apply(rect);
}

void View::addGestureRecognizer(const GestureRecognizerPtr& recognizer) {
  if (!recognizer) return;
  // A recognizer belongs to one view at a time. Adding it again to the same view moves it to the
  // end of the list.
  if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
  recognizers_.push_back(recognizer);
  recognizer->setView(this);
}

void View::removeGestureRecognizer(const GestureRecognizerPtr& recognizer) {
  auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
  if (it == recognizers_.end()) return;
  // Done before the erase, since the argument may refer to the very element being erased.
  recognizer->setView(nullptr);
  recognizers_.erase(it);
}

void View::touchesBegan(const std::vector<Touch>& touches) {
  // Touches climb by superview links alone, without stopping at the controllers that nextResponder
  // visits, and end at the root. The other three phases travel the same way.
  if (superview_) superview_->touchesBegan(touches);
}
void View::touchesMoved(const std::vector<Touch>& touches) {
  if (superview_) superview_->touchesMoved(touches);
}
void View::touchesEnded(const std::vector<Touch>& touches) {
  if (superview_) superview_->touchesEnded(touches);
}
void View::touchesCancelled(const std::vector<Touch>& touches) {
  if (superview_) superview_->touchesCancelled(touches);
}

bool View::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  if (isFirstResponder()) return true;
  if (auto current = firstResponderSlot().lock()) {
    // The current holder may refuse to give up focus, and then nothing changes hands.
    if (!current->resignFirstResponder()) return false;
  }
  firstResponderSlot() = weak_from_this();
  return true;
}

bool View::resignFirstResponder() {
  // The check keeps a view without focus from clearing another view's.
  if (isFirstResponder()) firstResponderSlot().reset();
  return true;
}

bool View::isFirstResponder() const { return firstResponderSlot().lock().get() == this; }

bool View::endEditing(bool) {
  auto current = firstResponderSlot().lock();
  // False also means that nothing inside this view had focus.
  if (!current || !current->isDescendantOf(*this)) return false;
  return current->resignFirstResponder();
}

std::string View::description() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, " tag=%d", tag_);
  return std::string(typeid(*this).name()) + " frame=" + frame().description() + buf;
}

std::string View::className() const {
  // Looked up by exact dynamic type, so a subclass of Label gets its own name and not "UILabel".
  // The map is built once and never freed, so it stays usable while other statics are destroyed.
  static const auto* phoneNames = new std::unordered_map<std::type_index, std::string>{
      {typeid(View), "UIView"},
      {typeid(Window), "UIWindow"},
      {typeid(Label), "UILabel"},
      {typeid(ImageView), "UIImageView"},
      {typeid(Control), "UIControl"},
      {typeid(Button), "UIButton"},
      {typeid(Slider), "UISlider"},
      {typeid(Switch), "UISwitch"},
      {typeid(PageControl), "UIPageControl"},
      {typeid(TextField), "UITextField"},
      {typeid(ScrollView), "UIScrollView"},
      {typeid(TableView), "UITableView"},
      {typeid(TableViewCell), "UITableViewCell"},
      {typeid(CollectionView), "UICollectionView"},
      {typeid(CollectionViewCell), "UICollectionViewCell"},
      {typeid(ActivityIndicatorView), "UIActivityIndicatorView"},
      {typeid(NavigationBar), "UINavigationBar"},
      {typeid(SearchBar), "UISearchBar"},
      {typeid(Toolbar), "UIToolbar"},
      {typeid(WebView), "UIWebView"},
  };
  auto it = phoneNames->find(typeid(*this));
  return it != phoneNames->end() ? it->second : unqualifiedTypeName(typeid(*this));
}

}  // namespace platform::ui
