#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

// The horizontal scroll view under the trim control. It carries the waveform image view, a thin
// centre line and a row of time marks, keeps a blank indent at both ends, and zooms its content
// horizontally by a factor (0.5 s animation) while placing the content offset. Main thread only.
class ZVWaveScroll : public platform::ui::ScrollView {
 public:
  static constexpr double kAnimationDuration = 0.5;
  static constexpr double kMarkWidth = 40.0;
  static constexpr double kMarkHeight = 20.0;

  explicit ZVWaveScroll(const platform::ui::Rect& frame) : ScrollView(frame) {}

  // Seconds between two time marks.
  double minScaleValue() const { return minScaleValue_; }
  void setMinScaleValue(double v) { minScaleValue_ = v; }
  // Song length in seconds.
  double duration() const { return duration_; }
  void setDuration(double v) { duration_ = v; }
  // Blank margin at each end of the content.
  double indent() const { return indent_; }
  void setIndent(double v) { indent_ = v; }

  // The first image view added is the waveform that the zoom stretches.
  void addSubview(const platform::ui::ViewPtr& view) override;
  std::shared_ptr<platform::ui::ImageView> waveView() const { return waveView_.lock(); }

  // Builds the centre line and one mark per minScaleValue seconds (0 to the song's end). Call
  // once, after the content size and the wave view are set.
  void addTimeLabels();
  const std::shared_ptr<platform::ui::Label>& backgroundLabel() const { return backgroundLabel_; }
  // Every mark, the one at 0 s first (it never moves when zooming).
  const std::vector<platform::ui::ViewPtr>& timeMarks() const { return marks_; }

  // Stretches the wave, the centre line and the content width by factor and sets the content
  // offset to (offset, y), all in one 0.5 s animation; the marks after the first follow.
  // isLeftControl is not read.
  void scale(double factor, bool isLeftControl, double offset,
             std::function<void(bool)> finished = nullptr);
  static void animateView(const platform::ui::ViewPtr& view, double factor, double indent);

  // "  m.ss" (two leading spaces).
  static std::string stringFromTime(long seconds);

  // Observers of the content offset (the song screen's slider follows it).
  using OffsetObserver = std::function<void(platform::ui::Point)>;
  int addContentOffsetObserver(OffsetObserver observer);
  void removeContentOffsetObserver(int token) { observers_.erase(token); }

 protected:
  void contentOffsetDidChange() override;

 private:
  double minScaleValue_ = 0;
  double duration_ = 0;
  double indent_ = 0;
  std::weak_ptr<platform::ui::ImageView> waveView_;
  std::shared_ptr<platform::ui::Label> backgroundLabel_;
  std::vector<platform::ui::ViewPtr> marks_;
  std::map<int, OffsetObserver> observers_;
  int nextToken_ = 1;
};
