#pragma once

#include <memory>

#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

// A circular download-progress ring: a thin background circle (with a gap while spinning), a
// thicker progress arc clockwise from the top, and an optional pause icon in the middle. The ring
// redraws its three shape layers in drawRect. Main thread only; make with std::make_shared.
class ZVCircularProgressView : public platform::ui::View {
 public:
  explicit ZVCircularProgressView(const platform::ui::Rect& frame = {});

  // The default stroke colour (227/255 grey).
  static platform::ui::Color ios7Gray() { return platform::ui::Color::withWhite(227 / 255.0); }

  bool shouldDrawPause() const { return shouldDrawPause_; }
  void setShouldDrawPause(bool draw) { shouldDrawPause_ = draw; }
  bool isSpinning() const { return isSpinning_; }
  float progress() const { return progress_; }
  // Stores min(progress, 1); an unchanged value does nothing; 0 fills the background circle with
  // the view's background colour again.
  void setProgress(float progress);
  float lineWidth() const { return lineWidth_; }
  // At least 1; the progress arc is twice as wide.
  void setLineWidth(float width);
  // The view's tint (setTintColor) strokes the three layers; ios7Gray unless set.
  void tintColorDidChange() override;
  platform::ui::Color pauseColor() const { return pauseColor_; }
  void setPauseColor(platform::ui::Color color) { pauseColor_ = color; }

  const std::shared_ptr<platform::ui::ShapeLayer>& progressBackgroundLayer() const {
    return backgroundLayer_;
  }
  const std::shared_ptr<platform::ui::ShapeLayer>& progressLayer() const { return progressLayer_; }
  const std::shared_ptr<platform::ui::ShapeLayer>& iconLayer() const { return iconLayer_; }

  // Spinning mode: the background circle gets its gap and turns once a second until stopped.
  void startSpinProgressBackgroundLayer();
  void stopSpinProgressBackgroundLayer();

  void drawBackgroundCircle(bool partial);
  void drawStop();
  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;

 private:
  void setup();

  bool shouldDrawPause_ = false;
  bool isSpinning_ = false;
  float progress_ = 0;
  float lineWidth_ = 1;
  platform::ui::Color pauseColor_ = ios7Gray();
  std::shared_ptr<platform::ui::ShapeLayer> backgroundLayer_;
  std::shared_ptr<platform::ui::ShapeLayer> progressLayer_;
  std::shared_ptr<platform::ui::ShapeLayer> iconLayer_;
};
