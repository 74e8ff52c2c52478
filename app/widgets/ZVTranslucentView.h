#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/widgets/ZVBlurView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

// A view whose background is a toolbar's translucent bar (a blur of what lies beneath the view in
// its superview, under a light veil of the bar's tint), with the caller's background colour laid
// over it. The bar lives in a private bottom subview that callers never see: subviews() leaves it
// out and the index-based calls count from just above it. Main thread only.
class ZVTranslucentView : public platform::ui::View {
 public:
  explicit ZVTranslucentView(const platform::ui::Rect& frame = {});

  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent);
  float translucentAlpha() const { return translucentAlpha_; }
  // Clamped to 0..1; the bar takes that alpha.
  void setTranslucentAlpha(float alpha);
  std::optional<platform::ui::Color> translucentTintColor() const { return translucentTint_; }
  // The clear colour gives the bar its default tint back.
  void setTranslucentTintColor(std::optional<platform::ui::Color> color);
  int translucentStyle() const;
  void setTranslucentStyle(int style);
  bool initComplete() const { return initComplete_; }

  const std::shared_ptr<platform::ui::Toolbar>& toolBarBG() const { return toolBar_; }
  const platform::ui::ViewPtr& overlayBackgroundView() const { return overlay_; }

  void setBackgroundColor(std::optional<platform::ui::Color> color) override;
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  std::vector<platform::ui::ViewPtr> subviews() const override;
  void insertSubview(const platform::ui::ViewPtr& view, std::size_t index) override;
  void exchangeSubviews(std::size_t index1, std::size_t index2) override;
  void sendSubviewToBack(const platform::ui::ViewPtr& view) override;
  void didMoveToSuperview() override;

 private:
  void createUI();
  void growContainer(platform::ui::Size size);
  void updateBarTint();

  platform::ui::ViewPtr nonexistentSubview_;
  platform::ui::ViewPtr toolbarContainerClipView_;
  std::shared_ptr<platform::ui::Toolbar> toolBar_;
  std::shared_ptr<ZVBlurView> blur_;
  platform::ui::ViewPtr overlay_;
  bool initComplete_ = false;
  bool translucent_ = true;
  float translucentAlpha_ = 1;
  std::optional<platform::ui::Color> translucentTint_;
  std::optional<platform::ui::Color> ilColorBG_;
  std::optional<platform::ui::Color> ilDefaultColorBG_;
};
