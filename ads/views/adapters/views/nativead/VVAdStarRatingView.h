#pragma once

#include <memory>

#include "ads/core/VVAdDataModel.h"
#include "platform/ui/View.h"

// A native ad's star rating as a row of five-pointed stars: lit stars up to the rating in the
// primary colour, the rest in the secondary one, the last lit star split between the two when the
// rating has a fraction. Stars are laid out from the view's size; those past its width are drawn
// outside the bounds. Main thread only.
class VVAdStarRatingView : public platform::ui::View {
 public:
  using Color = platform::ui::Color;

  explicit VVAdStarRatingView(const platform::ui::Rect& frame = {}, VVAdStarRating rating = {});

  const VVAdStarRating& rating() const { return rating_; }
  void setRating(VVAdStarRating rating);
  const Color& primaryColor() const { return primaryColor_; }
  void setPrimaryColor(Color color);
  const Color& secondaryColor() const { return secondaryColor_; }
  void setSecondaryColor(Color color);

  float xCenter() const { return xCenter_; }
  void setXCenter(float x) { xCenter_ = x; }
  float yCenter() const { return yCenter_; }
  void setYCenter(float y) { yCenter_ = y; }
  float xIncrement() const { return xIncrement_; }
  void setXIncrement(float step) { xIncrement_ = step; }
  // A star's outer diameter.
  float width() const { return width_; }
  void setWidth(float width) { width_ = width; }
  platform::ui::Point farthestPoint() const { return farthestPoint_; }
  void setFarthestPoint(platform::ui::Point p) { farthestPoint_ = p; }

  // The first star's centre, every star's y and the star size from a view size; no redraw.
  void updateDrawingAttributesFromSize(platform::ui::Size size);

  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;

 private:
  Color primaryColor_ = Color::rgba(0.937, 0.871, 0.043);
  Color secondaryColor_ = Color::withWhite(0.918);
  float xCenter_ = 0;
  float yCenter_ = 0;
  float xIncrement_ = 0;
  float width_ = 0;
  VVAdStarRating rating_;
  platform::ui::Point farthestPoint_;
};
