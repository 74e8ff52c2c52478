/*
 * Builds and updates a view that is drawn by a gradient layer. The factories narrow down to one:
 * the short forms fill in defaults and end in newWithBackgroundColor(), which makes the view and
 * hands all values to the update method. Since that method checks the thread, the factories are
 * bound to the main thread too.
 */
#include "ads/views/adapters/views/nativead/utility/VVGradientView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"

// The layer is chosen here, once; gradientLayer() relies on it being a GradientLayer. With
// interaction off, hit testing passes over the shade to what lies beneath.
VVGradientView::VVGradientView(Token) : View(std::make_shared<platform::ui::GradientLayer>()) {
  setUserInteractionEnabled(false);
}

std::shared_ptr<VVGradientView> VVGradientView::newWithBackgroundColor(
    std::optional<Color> backgroundColor, std::vector<Color> colors,
    std::vector<double> locations, Point startPoint, Point endPoint, float opacity) {
  auto view = std::make_shared<VVGradientView>(Token{});
  view->updateGradientWithBackgroundColor(backgroundColor, std::move(colors),
                                          std::move(locations), startPoint, endPoint, opacity);
  return view;
}

std::shared_ptr<VVGradientView> VVGradientView::newWithColors(std::vector<Color> colors,
                                                              float opacity) {
  // The points are in unit coordinates: x stays at 0.5 while y runs from 0 to 1. Empty locations
  // spread the colours evenly.
  return newWithBackgroundColor(Color::clearColor(), std::move(colors), {}, {0.5, 0.0},
                                {0.5, 1.0}, opacity);
}

std::shared_ptr<VVGradientView> VVGradientView::newWithColors(std::vector<Color> colors) {
  return newWithColors(std::move(colors), 1.0f);
}

std::shared_ptr<VVGradientView> VVGradientView::shadowGradientViewWithOpacity(float) {
  return newWithColors({Color::blackColor(), Color::clearColor()});
}

std::shared_ptr<VVGradientView> VVGradientView::shadowGradientView() {
  return shadowGradientViewWithOpacity(0.25f);
}

void VVGradientView::updateGradientWithBackgroundColor(std::optional<Color> backgroundColor,
                                                       std::vector<Color> colors,
                                                       std::vector<double> locations,
                                                       Point startPoint, Point endPoint,
                                                       float opacity) {
  if (!platform::RunLoop::isMainThread()) {
    throw platform::Exception("NSInternalInconsistencyException",
                              "This method must be called on the main thread");
  }
  setBackgroundColor(backgroundColor);
  auto& gradient = gradientLayer();
  gradient.setColors(std::move(colors));
  gradient.setLocations(std::move(locations));
  gradient.setStartPoint(startPoint);
  gradient.setEndPoint(endPoint);
  // Opacity belongs to the layer and is not mixed into the colours, which read back as they were
  // given.
  gradient.setOpacity(opacity);
}

platform::ui::GradientLayer& VVGradientView::gradientLayer() const {
  // The cast is unchecked and holds only as long as the constructor passes a GradientLayer.
  return static_cast<platform::ui::GradientLayer&>(layer());
}
