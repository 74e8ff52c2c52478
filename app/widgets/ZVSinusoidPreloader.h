#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/widgets/AnimagedSin.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform {
class Timer;
}

// The full-view loading overlay of the account screens: white, with three groups of scrolling
// sine-wave strips and a percent label. Hidden, no timer runs; shown, a timer on the main run loop
// moves the strips about 300 times a second. Main thread only.
class ZVSinusoidPreloader : public platform::ui::View {
 public:
  static constexpr double kTickInterval = 0.0033;
  static constexpr const char* kAlmostDoneKey = "AlmostDone";

  // Covers the given view (its frame; a zero frame for none), added to it, hidden.
  static std::shared_ptr<ZVSinusoidPreloader> initWithView(const platform::ui::ViewPtr& view);
  explicit ZVSinusoidPreloader(const platform::ui::Rect& frame);
  ~ZVSinusoidPreloader() override;

  void show();
  void hide();
  void showAnimatedWithTimeInterval(double seconds);
  void hideAnimatedWithTimeInterval(double seconds);
  // Whole percent: "p%" below 100, the "AlmostDone" text from 100 on.
  void setProgress(int percent);

  const std::vector<std::shared_ptr<AnimagedSin>>& arrayWithSins() const { return sins_; }
  // Null before the first setProgress.
  const std::shared_ptr<platform::ui::Label>& processlabel() const { return processLabel_; }
  bool isTimerRunning() const { return timer_ != nullptr; }

 private:
  void prepareSinusoids();
  void addGroupSinsWithPositionY(double y, float velocity, const std::string& imageName);
  void animateSin();

  std::vector<std::shared_ptr<AnimagedSin>> sins_;
  std::shared_ptr<platform::Timer> timer_;
  std::shared_ptr<platform::ui::Label> processLabel_;
};
