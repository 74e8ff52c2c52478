/*
 * Keeps a tree of layers with their geometry, runs explicit animations on them and draws shape and
 * gradient content. Setters of animatable state return early on an equal value, otherwise tell
 * ViewAnimator and then write the model. Explicit animations never write the model: animatedValue
 * computes what they show from the clock, while a run loop timer ends the finite ones. Parents own
 * sublayers through shared pointers and children point back with a raw pointer, so both sides must
 * change together.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/ViewAnimator.h"

namespace platform::ui {

Layer::~Layer() {
  // Sublayers may outlive this layer through other shared pointers, so their raw back pointers are
  // cleared here.
  for (auto& s : sublayers_) s->superlayer_ = nullptr;
}

// Must run before state_ is written, while the old values can still be read from it.
void Layer::willChange() { ViewAnimator::layerWillChange(*this); }

void Layer::setBounds(const Rect& bounds) {
  if (bounds == state_.bounds) return;
  willChange();
  state_.bounds = bounds;
  needsDisplay_ = true;
}

void Layer::setPosition(Point position) {
  if (position == state_.position) return;
  willChange();
  state_.position = position;
}

void Layer::setAnchorPoint(Point anchor) { anchorPoint_ = anchor; }

void Layer::setAffineTransform(const AffineTransform& t) {
  if (t == state_.transform) return;
  willChange();
  state_.transform = t;
}

Rect Layer::frame() const {
  const Rect& b = state_.bounds;
  // The bounds, placed so that the anchor point sits at the position, then transformed around it.
  Rect local(-anchorPoint_.x * b.width(), -anchorPoint_.y * b.height(), b.width(), b.height());
  // Bounds of 100 x 40 with the anchor at (0.5, 0.5) give a local rectangle from (-50, -20); a
  // position of (60, 40) then puts the frame's origin at (10, 20).
  Rect moved = state_.transform.apply(local);
  return moved.offsetBy(state_.position.x, state_.position.y);
}

void Layer::setFrame(const Rect& frame) {
  Rect f = frame.standardized();
  if (state_.transform.isIdentity()) {
    setBounds(Rect(state_.bounds.origin, f.size));
  }
  // With a transform the size is left alone, as the platform does; only the position moves.
  Rect local(-anchorPoint_.x * state_.bounds.width(), -anchorPoint_.y * state_.bounds.height(),
             state_.bounds.width(), state_.bounds.height());
  // Uses the bounds as just resized, so the size has to be set before the position. For a frame of
  // (10, 20, 100, 40) and a centred anchor, moved starts at (-50, -20) and the position becomes
  // (60, 40).
  Rect moved = state_.transform.apply(local);
  setPosition({f.minX() - moved.minX(), f.minY() - moved.minY()});
}

void Layer::setOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == state_.opacity) return;
  willChange();
  state_.opacity = opacity;
}

void Layer::setBackgroundColor(std::optional<Color> color) {
  if (color == state_.backgroundColor) return;
  willChange();
  state_.backgroundColor = color;
}

void Layer::addSublayer(const LayerPtr& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& layer, std::size_t index) {
  if (!layer || layer.get() == this) return;
  // The caller's reference may be an element of the very list that removal erases from, so a copy
  // keeps the layer alive and reachable.
  LayerPtr keep = layer;
  keep->removeFromSuperlayer();
  // Clamped after the removal, which may have shortened this same list: moving the first of three
  // sublayers to index 3 ends at index 2.
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superlayer_ = this;
}

void Layer::removeFromSuperlayer() {
  if (!superlayer_) return;
  auto& list = superlayer_->sublayers_;
  // Needs a layer already owned by a shared pointer. The copy also keeps it alive past the erase,
  // so superlayer_ can still be cleared.
  auto self = shared_from_this();
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  superlayer_ = nullptr;
}

void Layer::drawInContext(graphics::Context&) {}

void Layer::addAnimation(std::shared_ptr<BasicAnimation> animation, const std::string& key) {
  if (!animation) return;
  // A key holds one animation at a time; the one replaced hears false before the new one is added.
  removeAnimationForKey(key);
  double begin = Clock::current()->uptime();
  animations_.push_back({key, {animation, begin}});
  // A repeat count of 0 still plays once. Three repeats of 0.25 seconds with autoreverse last 0.25
  // * 3 * 2 = 1.5 seconds; an infinite count gets no timer.
  double repeats = std::max(1.0, animation->repeatCount);
  if (!std::isfinite(repeats)) return;
  double total = animation->duration * repeats * (animation->autoreverses ? 2 : 1);
  // Weak pointers let the layer and the animation die before the timer fires, which then does
  // nothing.
  std::weak_ptr<Layer> weak = weak_from_this();
  std::weak_ptr<BasicAnimation> weakAnimation = animation;
  RunLoop::main().scheduleTimer(total, false, [weak, weakAnimation, key](Timer&) {
    auto layer = weak.lock();
    auto anim = weakAnimation.lock();
    if (!layer || !anim) return;
    // Looked up by identity, not by key, so a late timer cannot end a newer animation stored under
    // the same key.
    auto it = std::find_if(layer->animations_.begin(), layer->animations_.end(),
                           [&](auto& e) { return e.second.animation == anim; });
    if (it == layer->animations_.end()) return;
    if (anim->removedOnCompletion) layer->animations_.erase(it);
    if (anim->completion) anim->completion(true);
  });
}

std::shared_ptr<BasicAnimation> Layer::animationForKey(const std::string& key) const {
  for (auto& [k, r] : animations_) {
    if (k == key) return r.animation;
  }
  return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (auto& e : animations_) keys.push_back(e.first);
  return keys;
}

void Layer::removeAnimationForKey(const std::string& key) {
  auto it =
      std::find_if(animations_.begin(), animations_.end(), [&](auto& e) { return e.first == key; });
  if (it == animations_.end()) return;
  // Kept past the erase so that the completion runs once the entry is gone and may itself change
  // the list.
  auto anim = it->second.animation;
  animations_.erase(it);
  if (anim->completion) anim->completion(false);
}

void Layer::removeAllAnimations() {
  while (!animations_.empty()) removeAnimationForKey(animations_.front().first);
  ViewAnimator::cancel(*this);
}

bool Layer::finishAnimations() {
  std::vector<std::shared_ptr<BasicAnimation>> ended;
  std::erase_if(animations_, [&](const auto& entry) {
    const auto& animation = entry.second.animation;
    if (!std::isfinite(animation->repeatCount) || !animation->removedOnCompletion) return false;
    ended.push_back(animation);
    return true;
  });
  for (auto& animation : ended) {
    // Queued instead of called here, so no completion runs in the middle of this method; the
    // lambda's copy keeps the animation alive until then.
    if (animation->completion) RunLoop::main().perform([animation] { animation->completion(true); });
  }
  const bool viewAnimationsEnded = ViewAnimator::finish(*this);
  return !ended.empty() || viewAnimationsEnded;
}

std::optional<double> Layer::animatedValue(const std::string& keyPath) const {
  // The first entry in insertion order that matches and has not ended wins; later ones for the
  // same key path are ignored.
  for (auto& [key, r] : animations_) {
    const BasicAnimation& a = *r.animation;
    if (a.keyPath != keyPath || a.duration <= 0) continue;
    double elapsed = Clock::current()->uptime() - r.begin;
    double cycles = elapsed / a.duration;
    double limit = std::max(1.0, a.repeatCount) * (a.autoreverses ? 2 : 1);
    // Past its end, an animation that will be removed shows nothing even if its timer has not
    // fired yet. One that stays is held at its last value by the clamp below.
    if (cycles >= limit && a.removedOnCompletion) continue;
    cycles = std::min(cycles, limit);
    double from = a.fromValue.value_or(0);
    double to = a.toValue ? *a.toValue : from + a.byValue.value_or(0);
    double whole = std::floor(cycles), part = cycles - whole;
    // Exactly at the limit the fraction is 0, which would show the start value. One cycle is
    // therefore read as cycle 0 at part 1, the end value; with autoreverse, two cycles become
    // cycle 1 at part 1, which the next line turns back to the start.
    if (cycles == limit && part == 0 && whole > 0) whole -= 1, part = 1;
    if (a.autoreverses && static_cast<long long>(whole) % 2 == 1) part = 1 - part;
    double value = from + (to - from) * part;
    // Each whole cycle adds its full change: from 0 to 10 at 2.5 cycles gives 5 + 10 * 2 = 25.
    // Reversing cycles return to the start, so they add nothing.
    if (a.cumulative) value += (to - from) * (a.autoreverses ? 0 : whole);
    return value;
  }
  return std::nullopt;
}

void ShapeLayer::drawInContext(graphics::Context& ctx) {
  if (!path_) return;
  if (fillColor_ && fillColor_->alpha > 0) {
    ctx.setFillColor(*fillColor_);
    ctx.fillPath(*path_, evenOdd_);
  }
  if (strokeColor_ && lineWidth_ > 0 && strokeEnd_ > strokeStart_) {
    ctx.saveState();
    ctx.setStrokeColor(*strokeColor_);
    ctx.setLineWidth(lineWidth_);
    ctx.setLineCap(lineCap_);
    ctx.setLineJoin(lineJoin_);
    if (strokeStart_ > 0 || strokeEnd_ < 1) {
      // Partial strokes: a dash that covers the chosen part of the path's length.
      double length = path_->length();
      // For a length of 200 and a stroke from 0.25 to 0.75, the phase is -50 and the dash 100, so
      // ink runs from 50 to 150. The gap of 401 exceeds the path, so no second dash appears. The
      // layer's own dash pattern is not used in this case.
      ctx.setLineDash(-strokeStart_ * length,
                      {std::max(0.0, (strokeEnd_ - strokeStart_) * length), length * 2 + 1});
    } else if (!dash_.empty()) {
      ctx.setLineDash(0, dash_);
    }
    ctx.strokePath(*path_);
    ctx.restoreState();
  }
}

void GradientLayer::drawInContext(graphics::Context& ctx) {
  if (colors_.empty()) return;
  Rect b = bounds();
  ctx.saveState();
  ctx.clipToRect(b);
  // Unit points are scaled into the bounds: the default start and end in bounds (0, 0, 200, 100)
  // become (100, 0) and (100, 100).
  ctx.drawLinearGradient(colors_, locations_,
                         {b.minX() + start_.x * b.width(), b.minY() + start_.y * b.height()},
                         {b.minX() + end_.x * b.width(), b.minY() + end_.y * b.height()});
  ctx.restoreState();
}

}  // namespace platform::ui
