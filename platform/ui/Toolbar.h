#pragma once

#include <vector>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A bar of buttons (44 points high); the items' taps run their actions. Items stand side by side
// in order, flexible spaces sharing what the others leave; custom views become subviews in their
// slots, the others are drawn in the tint colour (faded while disabled).
class Toolbar : public View {
 public:
  enum class BarStyle { Default, Black };

  Toolbar() : Toolbar(Rect(0, 0, 320, 44)) {}
  explicit Toolbar(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::rgba(0.97, 0.97, 0.97, 1));
  }

  const std::vector<BarButtonItemPtr>& items() const { return items_; }
  void setItems(std::vector<BarButtonItemPtr> items, bool animated = false);
  BarStyle barStyle() const { return barStyle_; }
  void setBarStyle(BarStyle s) { barStyle_ = s; }
  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> c) { barTint_ = c; }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool t) { translucent_ = t; }

  // Each item's place in the bounds, in order.
  std::vector<Rect> itemFrames() const;
  void layoutSubviews() override;
  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 private:
  std::vector<BarButtonItemPtr> items_;
  BarStyle barStyle_ = BarStyle::Default;
  std::optional<Color> barTint_;
  bool translucent_ = true;
};

}  // namespace platform::ui
