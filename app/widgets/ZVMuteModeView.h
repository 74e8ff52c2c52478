#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// A rounded silent-mode notice: a crossed-out bell over a line of text the user sets. show() makes
// it appear at once and fades it out two seconds later. Main thread only; make with
// std::make_shared.
class ZVMuteModeView : public platform::ui::View {
 public:
  static constexpr double kShownOpacity = 0.96;
  static constexpr double kShowTime = 2.0;

  explicit ZVMuteModeView(const platform::ui::Rect& frame);
  ~ZVMuteModeView() override;

  const std::shared_ptr<platform::ui::Label>& textLabel() const { return textLabel_; }
  void setText(std::string text) { textLabel_->setText(std::move(text)); }
  double animationDuration() const { return animationDuration_; }
  void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
  const std::shared_ptr<platform::ui::ImageView>& iconView() const { return icon_; }

  void show();
  void hide();

 private:
  std::shared_ptr<platform::ui::ImageView> icon_;
  std::shared_ptr<platform::ui::Label> textLabel_;
  double animationDuration_ = 0.7;
};
