#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/ui/Image.h"
#include "platform/ui/Types.h"

namespace platform::ui {

class Layer;
using LayerPtr = std::shared_ptr<Layer>;

// An explicit animation of one numeric key path of a layer ("opacity", "transform.rotation.z",
// "transform.rotation.y", "strokeEnd", ...). It runs on Clock::current(); when a finite animation
// ends it is removed (unless removedOnCompletion is false) and its completion hears true; removing
// it early says false.
struct BasicAnimation {
  std::string keyPath;
  std::optional<double> fromValue;
  std::optional<double> toValue;
  std::optional<double> byValue;
  double duration = 0.25;
  double repeatCount = 0;  // std::numeric_limits<double>::infinity(): forever
  bool cumulative = false;
  bool autoreverses = false;
  bool removedOnCompletion = true;
  std::function<void(bool finished)> completion;
};

// A transform of 3D space as a 4 x 4 matrix in the platform's row layout (a point is a row vector
// on the left, so m34 carries depth into the divisor: w = z * m34 + 1 for an otherwise plain
// matrix). Layers use it as the perspective of their sublayers: a negative m34 of -1/d puts the
// eye d points in front of the layer.
struct Transform3D {
  double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  double m41 = 0, m42 = 0, m43 = 0, m44 = 1;
  static Transform3D identity() { return {}; }
  static Transform3D perspective(double m34) {
    Transform3D t;
    t.m34 = m34;
    return t;
  }
  friend bool operator==(const Transform3D&, const Transform3D&) = default;
};

// The animatable state of a layer, as view animations move it.
struct LayerState {
  Rect bounds;
  Point position;
  AffineTransform transform;
  double opacity = 1;
  std::optional<Color> backgroundColor;
  friend bool operator==(const LayerState&, const LayerState&) = default;
};

// A rectangle of visual content: geometry (bounds, position, anchor point, transform), background,
// border, corner radius, shadow, contents image and sublayers. Every view has one, which holds the
// view's geometry; other layers (shape, gradient) are added to it as sublayers. Main thread only.
class Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer() = default;
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Geometry. The frame is derived from bounds size, position, anchor point and transform.
  Rect bounds() const { return state_.bounds; }
  void setBounds(const Rect& bounds);
  Point position() const { return state_.position; }
  void setPosition(Point position);
  Point anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(Point anchor);
  AffineTransform affineTransform() const { return state_.transform; }
  void setAffineTransform(const AffineTransform& t);
  Rect frame() const;
  void setFrame(const Rect& frame);

  double opacity() const { return state_.opacity; }
  void setOpacity(double opacity);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  const std::optional<Color>& backgroundColor() const { return state_.backgroundColor; }
  void setBackgroundColor(std::optional<Color> color);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r) { cornerRadius_ = r; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w) { borderWidth_ = w; }
  Color borderColor() const { return borderColor_; }
  void setBorderColor(Color c) { borderColor_ = c; }
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool m) { masksToBounds_ = m; }

  std::optional<Color> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<Color> c) { shadowColor_ = c; }
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double o) { shadowOpacity_ = o; }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size s) { shadowOffset_ = s; }
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double r) { shadowRadius_ = r; }
  const std::optional<graphics::Path>& shadowPath() const { return shadowPath_; }
  void setShadowPath(std::optional<graphics::Path> p) { shadowPath_ = std::move(p); }

  // A shape layer whose path (in its own frame, placed in this layer's bounds) clips everything
  // this layer draws; without a path nothing shows. Other kinds of layer do not mask.
  const LayerPtr& mask() const { return mask_; }
  void setMask(LayerPtr mask) { mask_ = std::move(mask); }

  ImagePtr contents() const { return contents_; }
  void setContents(ImagePtr image) { contents_ = std::move(image); }
  // How contents fill the bounds (ScaleToFill, aspect fit/fill, center).
  ContentMode contentsGravity() const { return contentsGravity_; }
  void setContentsGravity(ContentMode m) { contentsGravity_ = m; }
  bool shouldRasterize() const { return shouldRasterize_; }
  void setShouldRasterize(bool r) { shouldRasterize_ = r; }
  double rasterizationScale() const { return rasterizationScale_; }
  void setRasterizationScale(double s) { rasterizationScale_ = s; }
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // Applied to the sublayers (and subviews' layers) about this layer's centre when they draw; of it
  // the perspective entry m34 shows, on sublayers turned about their vertical or horizontal axis
  // ("transform.rotation.y", "transform.rotation.x" animations).
  const Transform3D& sublayerTransform() const { return sublayerTransform_; }
  void setSublayerTransform(const Transform3D& t) { sublayerTransform_ = t; }

  // Sublayers, drawn in order above this layer's own content.
  const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
  Layer* superlayer() const { return superlayer_; }
  void addSublayer(const LayerPtr& layer);
  void insertSublayer(const LayerPtr& layer, std::size_t index);
  void removeFromSuperlayer();

  void setNeedsDisplay() { needsDisplay_ = true; }
  bool needsDisplay() const { return needsDisplay_; }
  // Draws this layer's own content (not background, border or sublayers) into its bounds.
  virtual void drawInContext(graphics::Context& ctx);
  void displayed() { needsDisplay_ = false; }

  // Explicit animations by key.
  void addAnimation(std::shared_ptr<BasicAnimation> animation, const std::string& key);
  std::shared_ptr<BasicAnimation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();
  // Brings the animations of this layer that end (explicit ones removed on completion, and view
  // animations) to their end at once, as if their time were up; their completions hear true on
  // the next pass of the main run loop. Endless ones run on. Answers whether any ended.
  bool finishAnimations();
  // The value an explicit animation of this key path shows now, if one runs.
  std::optional<double> animatedValue(const std::string& keyPath) const;

  // The state as shown on screen now: the model state, moved along by running view animations.
  LayerState presentationState() const;
  const LayerState& modelState() const { return state_; }
  bool hasViewAnimations() const { return !transitions_.empty(); }

  // The view this layer belongs to, if any.
  View* owningView() const { return view_; }

 private:
  friend class View;
  friend class ViewAnimator;
  struct Transition;
  struct Running {
    std::shared_ptr<BasicAnimation> animation;
    double begin;
  };
  void willChange();

  LayerState state_;
  Point anchorPoint_{0.5, 0.5};
  bool hidden_ = false;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  Color borderColor_ = Color::blackColor();
  bool masksToBounds_ = false;
  std::optional<Color> shadowColor_ = Color::blackColor();
  double shadowOpacity_ = 0;
  Size shadowOffset_{0, -3};
  double shadowRadius_ = 3;
  std::optional<graphics::Path> shadowPath_;
  ImagePtr contents_;
  ContentMode contentsGravity_ = ContentMode::ScaleToFill;
  bool shouldRasterize_ = false;
  double rasterizationScale_ = 1;
  std::string name_;
  bool needsDisplay_ = true;
  std::vector<LayerPtr> sublayers_;
  LayerPtr mask_;
  Layer* superlayer_ = nullptr;
  Transform3D sublayerTransform_;
  View* view_ = nullptr;
  std::vector<std::pair<std::string, Running>> animations_;
  std::vector<std::shared_ptr<Transition>> transitions_;
};

// A layer that draws a path: fill and stroke colours, line width, cap, join, dash, and the part
// of the stroke from strokeStart to strokeEnd (0 to 1).
class ShapeLayer : public Layer {
 public:
  const std::optional<graphics::Path>& path() const { return path_; }
  void setPath(std::optional<graphics::Path> p) { path_ = std::move(p), setNeedsDisplay(); }
  std::optional<Color> fillColor() const { return fillColor_; }
  void setFillColor(std::optional<Color> c) { fillColor_ = c; }
  std::optional<Color> strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<Color> c) { strokeColor_ = c; }
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  graphics::LineCap lineCap() const { return lineCap_; }
  void setLineCap(graphics::LineCap c) { lineCap_ = c; }
  graphics::LineJoin lineJoin() const { return lineJoin_; }
  void setLineJoin(graphics::LineJoin j) { lineJoin_ = j; }
  bool evenOddFill() const { return evenOdd_; }
  void setEvenOddFill(bool e) { evenOdd_ = e; }
  std::vector<double> lineDashPattern() const { return dash_; }
  void setLineDashPattern(std::vector<double> d) { dash_ = std::move(d); }
  double strokeStart() const { return strokeStart_; }
  void setStrokeStart(double s) { strokeStart_ = s; }
  double strokeEnd() const { return strokeEnd_; }
  void setStrokeEnd(double e) { strokeEnd_ = e; }

  void drawInContext(graphics::Context& ctx) override;

 private:
  std::optional<graphics::Path> path_;
  std::optional<Color> fillColor_ = Color::blackColor();
  std::optional<Color> strokeColor_;
  double lineWidth_ = 1;
  graphics::LineCap lineCap_ = graphics::LineCap::Butt;
  graphics::LineJoin lineJoin_ = graphics::LineJoin::Miter;
  bool evenOdd_ = false;
  std::vector<double> dash_;
  double strokeStart_ = 0;
  double strokeEnd_ = 1;
};

// A layer filled with a linear gradient between points in unit coordinates of its bounds.
class GradientLayer : public Layer {
 public:
  const std::vector<Color>& colors() const { return colors_; }
  void setColors(std::vector<Color> c) { colors_ = std::move(c); }
  const std::vector<double>& locations() const { return locations_; }
  void setLocations(std::vector<double> l) { locations_ = std::move(l); }
  Point startPoint() const { return start_; }
  void setStartPoint(Point p) { start_ = p; }
  Point endPoint() const { return end_; }
  void setEndPoint(Point p) { end_ = p; }

  void drawInContext(graphics::Context& ctx) override;

 private:
  std::vector<Color> colors_;
  std::vector<double> locations_;
  Point start_{0.5, 0};
  Point end_{0.5, 1};
};

}  // namespace platform::ui
