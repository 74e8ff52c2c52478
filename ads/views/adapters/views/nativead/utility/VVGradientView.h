#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

// A shade laid over other content: a view whose layer is a linear gradient. It never takes
// touches. Made only through its factories; main thread only.
class VVGradientView : public platform::ui::View {
 public:
  using Color = platform::ui::Color;
  using Point = platform::ui::Point;

  static std::shared_ptr<VVGradientView> newWithBackgroundColor(
      std::optional<Color> backgroundColor, std::vector<Color> colors,
      std::vector<double> locations, Point startPoint, Point endPoint, float opacity);
  // A vertical gradient, top to bottom, on a clear background with the colours evenly spread.
  static std::shared_ptr<VVGradientView> newWithColors(std::vector<Color> colors, float opacity);
  static std::shared_ptr<VVGradientView> newWithColors(std::vector<Color> colors);
  // Black fading to clear downwards at full opacity (the argument is not used).
  static std::shared_ptr<VVGradientView> shadowGradientViewWithOpacity(float opacity);
  static std::shared_ptr<VVGradientView> shadowGradientView();

  // Sets the background, then the layer's colours, locations, start and end points and opacity.
  // Off the main thread it throws "NSInternalInconsistencyException" before touching anything.
  void updateGradientWithBackgroundColor(std::optional<Color> backgroundColor,
                                         std::vector<Color> colors, std::vector<double> locations,
                                         Point startPoint, Point endPoint, float opacity);

  platform::ui::GradientLayer& gradientLayer() const;

  // For std::make_shared only: use the factories.
  struct Token {};
  explicit VVGradientView(Token);
};
