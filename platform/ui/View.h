#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Types.h"
#include "platform/ui/ViewAnimator.h"

namespace platform::ui {

class GestureRecognizer;
using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;

// A rectangle on screen that draws, lays out its subviews and takes touches. Geometry lives in the
// view's layer (frame, bounds, center, transform, alpha, background). Views are owned by their
// superview through shared pointers; the superview link is weak. Main thread only.
//
// Views must be made with std::make_shared (the hierarchy uses shared_from_this).
class View : public std::enable_shared_from_this<View> {
 public:
  View();
  explicit View(const Rect& frame);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry.
  Rect frame() const { return layer_->frame(); }
  virtual void setFrame(const Rect& frame);
  Rect bounds() const { return layer_->bounds(); }
  virtual void setBounds(const Rect& bounds);
  Point center() const { return layer_->position(); }
  void setCenter(Point center) { layer_->setPosition(center); }
  AffineTransform transform() const { return layer_->affineTransform(); }
  void setTransform(const AffineTransform& t) { layer_->setAffineTransform(t); }
  // The frame as shown now (moved along by running animations).
  Rect presentationFrame() const;

  // Appearance.
  double alpha() const { return layer_->opacity(); }
  void setAlpha(double alpha) { layer_->setOpacity(alpha); }
  bool isHidden() const { return layer_->isHidden(); }
  virtual void setHidden(bool hidden) { layer_->setHidden(hidden); }
  std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
  virtual void setBackgroundColor(std::optional<Color> color) { layer_->setBackgroundColor(color); }
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode) { contentMode_ = mode; }
  // The tint: this view's own, else the nearest ancestor's, else the system blue.
  Color tintColor() const;
  void setTintColor(std::optional<Color> color);
  virtual void tintColorDidChange() {}

  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool enabled) { multipleTouch_ = enabled; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
  // Texts read out by assistive technologies; stored only, nothing here shows them.
  const std::optional<std::string>& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::optional<std::string> text) {
    accessibilityLabel_ = std::move(text);
  }
  const std::optional<std::string>& accessibilityHint() const { return accessibilityHint_; }
  void setAccessibilityHint(std::optional<std::string> text) {
    accessibilityHint_ = std::move(text);
  }
  const std::optional<std::string>& accessibilityValue() const { return accessibilityValue_; }
  void setAccessibilityValue(std::optional<std::string> text) {
    accessibilityValue_ = std::move(text);
  }

  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

  Layer& layer() const { return *layer_; }
  const LayerPtr& layerPointer() const { return layer_; }

  // Hierarchy. Subclasses that keep private subviews may hide them from these.
  ViewPtr superview() const { return superview_ ? superview_->weak_from_this().lock() : nullptr; }
  // The superview without taking ownership (valid while this view is in it).
  View* superviewPointer() const { return superview_; }
  virtual std::vector<ViewPtr> subviews() const { return subviews_; }
  // Every subview, private ones included (drawing and hit testing use this list).
  const std::vector<ViewPtr>& allSubviews() const { return subviews_; }
  virtual void addSubview(const ViewPtr& view);
  virtual void insertSubview(const ViewPtr& view, std::size_t index);
  void insertSubviewAbove(const ViewPtr& view, const ViewPtr& sibling);
  void insertSubviewBelow(const ViewPtr& view, const ViewPtr& sibling);
  virtual void exchangeSubviews(std::size_t index1, std::size_t index2);
  void bringSubviewToFront(const ViewPtr& view);
  virtual void sendSubviewToBack(const ViewPtr& view);
  void removeFromSuperview();
  bool isDescendantOf(const View& view) const;
  // This view or the first descendant (depth first) with the tag.
  ViewPtr viewWithTag(int tag);
  // The window at the root of the hierarchy, if any.
  std::shared_ptr<Window> window() const;
  Window* rootWindow() const;
  // The controller whose root view this is, if any.
  ViewController* viewController() const { return controller_; }
  Responder nextResponder() const;

  virtual void willMoveToSuperview(View* newSuperview) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(Window* newWindow) {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View& subview) {}
  virtual void willRemoveSubview(View& subview) {}

  // Layout. setNeedsLayout marks the view; layoutIfNeeded runs layoutSubviews on it and on marked
  // descendants, top down.
  void setNeedsLayout() { needsLayout_ = true; }
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size size) const { return bounds().size; }
  void sizeToFit();
  virtual Size intrinsicContentSize() const { return {-1, -1}; }

  // Drawing. drawRect draws the view's own content in its bounds' coordinates, above the
  // background and below subviews.
  void setNeedsDisplay();
  bool needsDisplay() const { return layer_->needsDisplay(); }
  virtual void drawRect(graphics::Context& ctx, const Rect& rect) {}
  // Draws above the subviews (what stays on top whatever the subviews are).
  virtual void drawOverSubviews(graphics::Context& ctx, const Rect& rect) {}

  // Hit testing in this view's coordinates: the deepest visible, interactive view under the point.
  virtual ViewPtr hitTest(Point point);
  virtual bool pointInside(Point point) const;

  // Conversion between coordinate spaces; a null view means window (root) coordinates.
  Point convertPointTo(Point point, const View* view) const;
  Point convertPointFrom(Point point, const View* view) const;
  Rect convertRectTo(const Rect& rect, const View* view) const;
  Rect convertRectFrom(const Rect& rect, const View* view) const;

  // Gestures.
  void addGestureRecognizer(const GestureRecognizerPtr& recognizer);
  void removeGestureRecognizer(const GestureRecognizerPtr& recognizer);
  const std::vector<GestureRecognizerPtr>& gestureRecognizers() const { return recognizers_; }

  // Touches the window delivers to the hit view. Views that do not handle them pass them up to
  // their superview (the responder chain).
  virtual void touchesBegan(const std::vector<Touch>& touches);
  virtual void touchesMoved(const std::vector<Touch>& touches);
  virtual void touchesEnded(const std::vector<Touch>& touches);
  virtual void touchesCancelled(const std::vector<Touch>& touches);

  // First responder (text entry).
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  // Asks this view or a descendant that is first responder to resign.
  bool endEditing(bool force);

  // Animations (see ViewAnimator).
  static void animate(double duration, const std::function<void()>& animations,
                      std::function<void(bool)> completion = nullptr) {
    ViewAnimator::animate(duration, 0, 0, animations, std::move(completion));
  }
  static void animate(double duration, double delay, unsigned options,
                      const std::function<void()>& animations,
                      std::function<void(bool)> completion = nullptr) {
    ViewAnimator::animate(duration, delay, options, animations, std::move(completion));
  }
  static void performWithoutAnimation(const std::function<void()>& changes) {
    ViewAnimator::performWithoutAnimation(changes);
  }
  static void transition(const ViewPtr& view, double duration, unsigned options,
                         const std::function<void()>& animations,
                         std::function<void(bool)> completion = nullptr) {
    ViewAnimator::animate(duration, 0, options, animations, std::move(completion));
  }

  // A short description for logs and test failures.
  virtual std::string description() const;
  // The name of the view's class as the phone names it: "UIView", "UILabel", "UIButton",
  // "UIImageView" and the like for the platform's own views, the class's name without namespaces
  // for any other (a subclass may answer a name of its own).
  virtual std::string className() const;

 protected:
  // For views whose layer is of a special kind (gradient, shape).
  explicit View(LayerPtr layer, const Rect& frame = {});

 private:
  friend class ViewController;
  friend class Window;
  void setSuperview(View* superview);
  void resizeSubviews(Size oldSize);
  void notifyWindowChange(Window* newWindow, bool did);
  void propagateTintChange();

  LayerPtr layer_;
  View* superview_ = nullptr;  // the superview owns this view
  std::vector<ViewPtr> subviews_;
  std::vector<GestureRecognizerPtr> recognizers_;
  std::optional<Color> tintColor_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  unsigned autoresizingMask_ = kAutoresizingNone;
  bool autoresizesSubviews_ = true;
  bool userInteractionEnabled_ = true;
  bool multipleTouch_ = false;
  bool opaque_ = true;
  bool needsLayout_ = true;
  int tag_ = 0;
  std::string accessibilityIdentifier_;
  std::optional<std::string> accessibilityLabel_;
  std::optional<std::string> accessibilityHint_;
  std::optional<std::string> accessibilityValue_;
  ViewController* controller_ = nullptr;
};

// The platform's default tint (system blue).
Color systemTintColor();

}  // namespace platform::ui
