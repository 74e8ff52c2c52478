#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

// A white, slightly transparent panel meant to sit under a small banner ad, with a rounded tab
// rising at its top-left corner that carries a close button (which does nothing yet). Made 28
// points taller than the frame it is given, which leaves room for the tab above the banner.
class ZVSmallBannerSuperView : public platform::ui::View {
 public:
  explicit ZVSmallBannerSuperView(const platform::ui::Rect& frame);

  const std::shared_ptr<platform::ui::Button>& closeButton() const { return closeButton_; }
  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;
  // The close button's action: nothing.
  void tgt(platform::ui::Control& sender) {}

 private:
  std::shared_ptr<platform::ui::Button> closeButton_;
};
