/*
 * Draws a rating as a row of stars whose geometry comes from the view's size. Every change of
 * frame or bounds recomputes the first centre, the step and the star size, which drawRect then
 * reads; rating and colours are stored and ask for a redraw. Drawing fills whole stars first and
 * then paints over the right half of the last lit one when the rating has a fraction.
 */
#include "ads/views/adapters/views/nativead/VVAdStarRatingView.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using platform::ui::Point;
using platform::ui::Rect;

// The base constructor cannot reach this class's setFrame, so the geometry is worked out here. The
// view is not opaque because the gaps between the stars stay unpainted.
VVAdStarRatingView::VVAdStarRatingView(const Rect& frame, VVAdStarRating rating) : View(frame) {
  setOpaque(false);
  setRating(rating);
  updateDrawingAttributesFromSize(frame.size);
}

void VVAdStarRatingView::setRating(VVAdStarRating rating) {
  rating_ = rating;
  setNeedsDisplay();
}

void VVAdStarRatingView::setPrimaryColor(Color color) {
  primaryColor_ = color;
  setNeedsDisplay();
}

void VVAdStarRatingView::setSecondaryColor(Color color) {
  secondaryColor_ = color;
  setNeedsDisplay();
}

// The shorter side decides. For 100 x 20 the first centre is at (10, 10), and stars 18 wide follow
// each other every 18 points, so five of them end at x 91.
void VVAdStarRatingView::updateDrawingAttributesFromSize(platform::ui::Size size) {
  const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
  xCenter_ = yCenter_ = std::min(w / 2, h / 2);
  xIncrement_ = width_ = std::min(w / 10 * 9, h / 10 * 9);
}

void VVAdStarRatingView::setFrame(const Rect& frame) {
  updateDrawingAttributesFromSize(frame.size);
  View::setFrame(frame);
}

void VVAdStarRatingView::setBounds(const Rect& bounds) {
  updateDrawingAttributesFromSize(bounds.size);
  View::setBounds(bounds);
}

void VVAdStarRatingView::drawRect(platform::graphics::Context& ctx, const Rect& rect) {
  View::drawRect(ctx, rect);
  // The stars get a canvas of their own, so the half star paints over them and nothing else.
  ctx.beginTransparencyLayer();
  ctx.setLineWidth(1.0);
  const float r = width_ / 2;
  float cx = xCenter_;
  // Rounded up, so 3.2 lights four stars and the fourth is split afterwards.
  const float lit = std::ceil(rating_.value);
  // The bounding box of the last lit star, without its top point.
  float minX = FLT_MAX, minY = FLT_MAX, maxX = 0, maxY = 0;
  const float stars = std::ceil(static_cast<float>(rating_.scale));
  for (int i = 0; static_cast<float>(i) < stars; ++i) {
    const bool isLit = static_cast<float>(i) < lit;
    const Color& color = isLit ? primaryColor_ : secondaryColor_;
    ctx.setFillColor(color);
    ctx.setStrokeColor(color);
    platform::graphics::Path star;
    star.moveTo(Point{cx, yCenter_ - r});
    if (isLit) {
      // Starts the box afresh for each lit star, so after the loop it holds the last one drawn.
      minX = minY = FLT_MAX;
      maxX = maxY = 0;
    }
    for (int k = 1; k <= 4; ++k) {
      // Steps of 144 degrees go to every second point of the star, which draws the five crossing
      // lines in one closed path.
      const float angle = static_cast<float>(k) * 2 * (static_cast<float>(M_PI) / 5 * 2);
      const float x = cx + r * std::sin(angle), y = yCenter_ - r * std::cos(angle);
      if (isLit) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
      }
      star.lineTo(Point{x, y});
    }
    cx += xIncrement_;
    star.close();
    ctx.fillPath(star);  // non-zero winding: the inner pentagon is filled too
  }
  // True only for a fraction: 3.2 gives 3 < 4, while 3.0 gives 3 < 3 and leaves the star whole.
  if (std::floor(rating_.value) < lit) {
    // The right half of the last lit star, only where it is painted, in the secondary colour.
    ctx.saveState();
    ctx.setFillColor(secondaryColor_);
    ctx.setStrokeColor(Color::clearColor());
    const float half = (maxX - minX) / 2;
    // Source-atop paints only where the layer already has colour, so the rectangle, as tall as the
    // view, recolours the star and leaves the gaps clear.
    ctx.setBlendMode(platform::graphics::BlendMode::SourceAtop);
    ctx.fillRect(Rect(minX + half, 0, half, bounds().height()));
    ctx.restoreState();
  }
  ctx.endTransparencyLayer(1.0);
}
