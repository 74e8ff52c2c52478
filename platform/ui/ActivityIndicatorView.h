#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform {
class Timer;
}

namespace platform::ui {

// The platform's spinner: while animating, its spokes turn a step every 1/12 s on the main run
// loop's timers; stopped, it hides when hidesWhenStopped.
class ActivityIndicatorView : public View {
 public:
  enum class Style { WhiteLarge, White, Gray };

  explicit ActivityIndicatorView(Style style = Style::White);
  ~ActivityIndicatorView() override;

  Style style() const { return style_; }
  void setStyle(Style s);
  std::optional<Color> color() const { return color_; }
  void setColor(std::optional<Color> c) { color_ = c, setNeedsDisplay(); }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return timer_ != nullptr; }
  int step() const { return step_; }

  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 private:
  Style style_;
  std::optional<Color> color_;
  bool hidesWhenStopped_ = true;
  int step_ = 0;
  std::shared_ptr<platform::Timer> timer_;
};

}  // namespace platform::ui
