#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"

// The video view's seek bar: a slider whose own track and thumb are invisible, drawn as three
// stacked bars along its bottom (the full length, what is loaded, what was played). A touch
// thickens and insets the track; its end returns it to a hairline. Main thread only.
class VVAdVideoScrubber : public platform::ui::Slider {
 public:
  explicit VVAdVideoScrubber(const platform::ui::Rect& frame = {});
  // Adds the bars and the touch actions; std::make_shared and then this (done by make()).
  static std::shared_ptr<VVAdVideoScrubber> make(const platform::ui::Rect& frame = {});

  float playableDuration() const { return playableDuration_; }
  void setPlayableDuration(float duration) { setPlayableDuration(duration, false); }
  // A new value resizes the loaded bar, over 0.2 s when animated.
  void setPlayableDuration(float duration, bool animated);
  float trackInsetWhileScrubbing() const { return trackInsetWhileScrubbing_; }
  void setTrackInsetWhileScrubbing(float inset) { trackInsetWhileScrubbing_ = inset; }
  float hitAreaBelowScrubber() const { return hitAreaBelowScrubber_; }
  void setHitAreaBelowScrubber(float height) { hitAreaBelowScrubber_ = height; }

  void layoutSubviews() override;

  // The bars, for the video view's tests and pictures.
  const platform::ui::View& trackView() const { return *trackView_; }
  const platform::ui::View& playedBar() const { return *trackMinView_; }
  const platform::ui::View& loadedBar() const { return *trackLoadingView_; }
  const platform::ui::View& fullBar() const { return *trackMaxView_; }

 private:
  void install();
  void updateTrackLoadingViewFrame();
  void scrubberIsBeingUsed();
  void scrubberIsNotBeingUsed();
  // Relative to the maximum, snapped to whole device pixels; 0 when the maximum is not positive.
  float snappedShare(float length, float amount) const;

  std::shared_ptr<platform::ui::View> trackView_;
  std::shared_ptr<platform::ui::ImageView> trackMinView_;
  std::shared_ptr<platform::ui::ImageView> trackLoadingView_;
  std::shared_ptr<platform::ui::ImageView> trackMaxView_;
  float currentScrubberHeight_ = 2.0f;
  float currentInset_ = 0.0f;
  float playableDuration_ = 0.0f;
  float trackInsetWhileScrubbing_ = 6.0f;
  float hitAreaBelowScrubber_ = 0.0f;
};
