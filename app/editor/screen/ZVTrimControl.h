#pragma once

#include <memory>
#include <string>

#include "app/editor/screen/ZVTrimBlind.h"
#include "app/editor/screen/ZVWaveScroll.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

class ZVTrimControl;

class ZVTrimControlDelegate {
 public:
  virtual ~ZVTrimControlDelegate() = default;
  // The range or the indicator moved (the three values are the control's constants).
  virtual void trimControl(ZVTrimControl& control, float leftValue, float rightValue,
                           float middleValue) {}
  // The user moved the indicator or a range end: the player must seek to the indicator.
  virtual void syncPlayerWithSlider() {}
  // The control changed the waveform's scroll offset or zoom.
  virtual void syncScroller() {}
};

// The editor's range picker over the scrolling waveform: two blinds grey out the song outside
// the range, an indicator shows the playback position and a label the range's length.
//
// Geometry: K = 52 is the blank indent at each end of the wave scroll's content, W = content
// width - 2K the waveform's width, T the song length and offset the scroll's content offset. A
// time s lies at content position K + W*s/T and at control position K + W*s/T - offset. The left
// trim point is the left blind's right edge, the right trim point the right blind's x.
//
// Dragging a blind's handle zooms the waveform in twice and keeps the dragged end under the
// finger; holding it against the edge scrolls the waveform in 2-point steps on each playback
// tick (scrollWaveformIfNeeded); releasing it zooms back out and centres the range. The blinds
// keep the trim points at least the width of 8 s apart, measured at the unzoomed width when a
// handle is first touched.
//
// Until the song length and the waveform's width are known every conversion answers 0 and
// touches, taps and drags are ignored. Main thread only; make it with create().
class ZVTrimControl : public platform::ui::View,
                      public platform::ui::ScrollViewDelegate,
                      public ZVTrimBlindDelegate {
 public:
  static constexpr const char* kResourceBundle = "ZVTrimControl.bundle";
  static constexpr double kControlIndent = 52.0;
  static constexpr double kZoomFactor = 2.0;
  static constexpr double kAnimationDuration = 0.5;
  static constexpr double kScrollStep = 2.0;
  static constexpr double kMaxGrowSeconds = 30.0;
  static constexpr double kCentreFromLeft = 160.0;
  static constexpr double kMinTrimSeconds = 8.0;
  static constexpr double kRightTapLead = 2.0;
  // Wide enough for "30 sec" in the label's font.
  static constexpr double kTrimLabelWidth = 50.0;

  static std::shared_ptr<ZVTrimControl> create(const platform::ui::Rect& frame,
                                               const std::string& resourceBundle = kResourceBundle);
  explicit ZVTrimControl(const platform::ui::Rect& frame) : View(frame) {}

  // Parts.
  const std::shared_ptr<ZVWaveScroll>& waveFormScroll() const { return waveFormScroll_; }
  const std::shared_ptr<platform::ui::ImageView>& sliderMiddleView() const { return indicator_; }
  const std::shared_ptr<platform::ui::Label>& trimTimeLabel() const { return trimTimeLabel_; }
  const std::shared_ptr<ZVTrimBlind>& leftTrimBlind() const { return leftBlind_; }
  const std::shared_ptr<ZVTrimBlind>& rightTrimBlind() const { return rightBlind_; }
  const std::string& resourceBundle() const { return resourceBundle_; }

  void setDelegate(std::weak_ptr<ZVTrimControlDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<ZVTrimControlDelegate> delegate() const { return delegate_.lock(); }

  double totalSongLength() const { return totalSongLength_; }
  void setTotalSongLength(double seconds) { totalSongLength_ = seconds; }
  double curentStartTime() const { return curentStartTime_; }
  void setCurentStartTime(double t) { curentStartTime_ = t; }
  float leftValue() const { return 15.0f; }
  float middleValue() const { return 0.0f; }
  float rightValue() const { return 85.0f; }
  double scale() const { return scale_; }
  double startValue() const { return startValue_; }
  double finishValue() const { return finishValue_; }
  double minTrimDistanse() const { return minTrimDistanse_; }
  bool panGestureEnabled() const { return panGestureEnabled_; }

  // Whether the song length and the waveform's width are known (conversions answer 0 before).
  bool hasGeometry() const;

  // Conversions (no side effects).
  double getControlIndent() const { return kControlIndent; }
  double getPixelsFromSecs(double seconds) const;
  double getLeftBlindWidth() const;
  double getRightBlindWidth() const;
  double getMiddleBlindWidth(double seconds) const;
  double getLeftBlindTrimPoint() const;
  double getRightBlindTrimPoint() const;
  // Multiples of 0.1 s, from what is on screen.
  double getStartSecs() const;
  double getFinishSecs() const;
  // The time under the indicator's centre.
  double getCurrentSecs() const;
  // The width of 8 s of song at the current content width.
  double getMinTrimDistanse() const;
  double getOffsetForLeftBlind() const;
  double getOffsetForRightBlind() const;
  // "mm:ss".
  static std::string stringFromTime(long seconds);
  static long getMinutes(long seconds);
  static long getSeconds(long seconds);
  // Rounds to 0.1 s as "%.1f" prints it.
  static double roundToTenth(double seconds);

  // Updates.
  // Start and finish from the screen, the start at least 0 and the finish at most the length.
  void updateValues();
  void updateTrimTimeLabel();
  // For a song shorter than the range on screen: puts the right blind on the song's end, so the
  // range shown is the range exported.
  void fitRangeToSong();
  void notifyDelegate();
  void resetMiddleIndicator();
  void moveMiddleIndicatorToPoint(platform::ui::Point point);
  void changeMiddleIndicatorValue(double seconds);
  void updateLeftControlOffset(double offset);
  void updateRightControlOffset(double offset);
  void updateMiddle(double seconds);
  // Touches on the indicator.
  void controlsIsValid(bool valid);

  // Popover placement for a popover the owner made and added.
  static void updatePopoverPosition(ZVTrimPopover& popover, const platform::ui::View& thumb);
  static void hidePopover(ZVTrimPopover& popover);

  // Gestures.
  void receiveTouch(ZVTrimBlind& blind) override;
  void touchesEnded(ZVTrimBlind& blind) override;
  using platform::ui::View::touchesEnded;  // the view's own touch handling stays reachable
  void handleLeftPan(platform::ui::PanGestureRecognizer& pan);
  void handleRightPan(platform::ui::PanGestureRecognizer& pan);
  void handleMiddlePan(platform::ui::PanGestureRecognizer& pan);
  void handleLeftTap(platform::ui::GestureRecognizer& tap);
  void handleRightTap(platform::ui::GestureRecognizer& tap);
  void greenIndicatorTap(platform::ui::GestureRecognizer& tap);
  // Zooms out and centres the range after a drag (only while zoomed).
  void centerControls(ZVTrimBlind& blind);
  // One playback tick: scrolls the waveform while a held blind sits at its limit.
  void scrollWaveformIfNeeded();

  // Scroll-view delegate of the wave scroll.
  void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(platform::ui::ScrollView& scrollView, bool willDecelerate) override;

 private:
  void prepareViewsWithResourceBundle(const std::string& bundle);
  double waveWidth() const;
  double offset() const;
  double controlWidth() const { return bounds().width(); }
  double indicatorCentre() const;
  void setIndicatorCentre(double x);
  void setOffset(double x);
  void setBlindX(ZVTrimBlind& blind, double x);
  void scrollEnded();
  template <class Method>
  std::function<void(platform::ui::GestureRecognizer&)> action(Method method);

  std::shared_ptr<ZVWaveScroll> waveFormScroll_;
  std::shared_ptr<platform::ui::ImageView> indicator_;
  std::shared_ptr<platform::ui::Label> trimTimeLabel_;
  std::shared_ptr<ZVTrimBlind> leftBlind_;
  std::shared_ptr<ZVTrimBlind> rightBlind_;
  std::weak_ptr<ZVTrimControlDelegate> delegate_;
  std::string resourceBundle_;
  double scale_ = 1.0;
  double startValue_ = 0.0;
  double finishValue_ = 30.0;
  double minTrimDistanse_ = 0.0;
  bool panGestureEnabled_ = false;
  double totalSongLength_ = 0.0;
  double curentStartTime_ = 0.0;
};
