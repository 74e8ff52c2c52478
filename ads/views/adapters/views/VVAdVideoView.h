#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/display/internal/VVAdViewabilityValidator.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/media/Player.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/PlayerLayer.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

class VVAdFullscreenVideoController;
class VVAdVideoPlayButton;
class VVAdVideoScrubber;
class VVAdVideoView;
class VVGradientView;

namespace platform {
class DateFormatter;
}  // namespace platform

// The touches of the event that sent a control's action.
using VVAdTouchEvent = std::vector<platform::ui::Touch>;

// Hears a video view. Main thread.
class VVAdVideoViewDelegate {
 public:
  virtual ~VVAdVideoViewDelegate() = default;
  // Once per load, when the duration is known and the view has set itself up.
  virtual void videoViewDidLoad(VVAdVideoView& view) = 0;
  // Never sent by the video view.
  virtual void videoViewTapped(VVAdVideoView& view) = 0;
  // The title of the full-screen player's call to action; none when the delegate has no text.
  virtual std::optional<std::string> videoViewCallToActionText(VVAdVideoView&) {
    return std::nullopt;
  }
  // The full-screen player's call to action was tapped and the player dismissed.
  virtual void videoViewDidTapCallToAction(VVAdVideoView& view, platform::ui::Button& button,
                                           const VVAdTouchEvent& event) = 0;
};

// Hears the playback of a full-screen player. Main thread.
class VVAdFullscreenVideoControllerDelegate {
 public:
  virtual ~VVAdFullscreenVideoControllerDelegate() = default;
  // Every time the inner view's play check runs, with its playback time.
  virtual void videoControllerPeriodicTimerTriggered(VVAdFullscreenVideoController& controller,
                                                     platform::media::Time time) = 0;
  // Every value change of a scrub, with the scrub's target time.
  virtual void videoControllerSeekToTime(VVAdFullscreenVideoController& controller,
                                         platform::media::Time time) = 0;
  // Not sent.
  virtual void videoControllerDismissed(VVAdFullscreenVideoController& controller) = 0;
};

// A view whose layer shows a player's picture.
class VVAdVideoPlayerView : public platform::ui::View {
 public:
  VVAdVideoPlayerView();
  platform::ui::PlayerLayer& playerLayer() const;
  const std::shared_ptr<platform::media::Player>& player() const { return playerLayer().player(); }
  void setPlayer(std::shared_ptr<platform::media::Player> player) {
    playerLayer().setPlayer(std::move(player));
  }
};

// A native ad's video in the ad's own layout: the picture, a darkening shade over a paused video,
// the play button, the time left and (when enabled) a seek bar. It plays muted unless told
// otherwise, starts by itself when autoplay is on and it is at least half on screen, pauses when
// it leaves the screen, and a tap opens the video in a full-screen player. An http(s) video is
// fetched whole into the app's temporary folder first; the file goes with the next load or the
// view. Main thread only; make with make().
class VVAdVideoView : public platform::ui::View,
                      public VVAdViewabilityValidatorDelegate,
                      public VVAdFullscreenVideoControllerDelegate {
 public:
  using Time = platform::media::Time;
  using Check = std::function<void(Time)>;
  using FailureBlock = std::function<void()>;
  static std::shared_ptr<VVAdVideoView> make();
  ~VVAdVideoView() override;

  // Loads the video, paused; any block may be empty. The failure block runs at most once per
  // load: for a video that cannot be loaded or has no usable duration, or a playback failure,
  // stall or skipped damaged data.
  void playMovieWithURL(const platform::URL& url, Check playCheck, Check skipCheck,
                        FailureBlock failure);
  void start();
  void stop();
  bool isPlaying() const;
  void startStopAction();
  // Rewinds and pauses once the last whole second has begun.
  void checkIfVideoEnded();
  void updateView(bool changed);
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;

  bool isTapEnabled() const { return tapEnabled_; }
  void setTapEnabled(bool enabled);
  bool isScrubberEnabled() const { return scrubberEnabled_; }
  void setScrubberEnabled(bool enabled);
  bool isPlayButtonEnabled() const { return playButtonEnabled_; }
  void setPlayButtonEnabled(bool enabled) { playButtonEnabled_ = enabled; }
  bool isAutoplayEnabled() const { return autoplayEnabled_; }
  void setAutoplayEnabled(bool enabled) { autoplayEnabled_ = enabled; }
  bool isBeingScrubbed() const { return isBeingScrubbed_; }
  bool videoShownToUser() const { return videoShownToUser_; }
  float controlSizeMultiplier() const { return controlSizeMultiplier_; }
  void setControlSizeMultiplier(float m) { controlSizeMultiplier_ = m; }
  // Applied when a video is loaded.
  float volume() const { return volume_; }
  void setVolume(float volume) { volume_ = volume; }
  std::shared_ptr<VVAdVideoViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdVideoViewDelegate> d) { delegate_ = std::move(d); }
  float duration() const { return duration_; }
  const std::optional<platform::URL>& url() const { return url_; }
  Time currentTime() const { return currentTime_; }
  const std::shared_ptr<platform::media::Player>& player() const { return videoView_->player(); }
  std::string videoGravity() const { return videoView_->playerLayer().videoGravity(); }
  void setVideoGravity(std::string g) { videoView_->playerLayer().setVideoGravity(std::move(g)); }
  const std::shared_ptr<VVAdViewabilityValidator>& viewabilityValidator() const {
    return viewabilityValidator_;
  }
  std::size_t timingObserverCount() const { return timingObservers_.size(); }
  // The local file being played, once known.
  std::optional<std::string> videoFilePath() const;

  VVAdVideoPlayerView& videoView() const { return *videoView_; }
  VVAdVideoPlayButton& playButton() const { return *playButton_; }
  VVAdVideoScrubber& videoScrubber() const { return *videoScrubber_; }
  platform::ui::Label& timeRemainingLabel() const { return *timeRemainingLabel_; }
  VVGradientView& gradientView() const { return *gradientView_; }
  platform::ui::TapGestureRecognizer* tapGestureRecognizer() const {
    return tapGestureRecognizer_.get();
  }

  // One formatter for every video view, in GMT.
  static platform::DateFormatter& dateFormatter();
  // "m:ss", "mm:ss" from 10 minutes, "H:mm:ss" from an hour of whole video.
  static std::string remainingTimeLabelFromDate(platform::Date date, double duration);

  void tap();
  void videoScrubberStartScrub();
  void videoScrubberChanged();
  void videoScrubberTouchDown() { videoScrubberStartScrub(); }
  void videoScrubberTouchComplete();

  bool viewDidAppearOnScreen() override;
  bool viewNotVisibleOnScreen() override;
  void videoControllerPeriodicTimerTriggered(VVAdFullscreenVideoController& controller,
                                             Time time) override;
  void videoControllerSeekToTime(VVAdFullscreenVideoController& controller, Time time) override;
  void videoControllerDismissed(VVAdFullscreenVideoController&) override {}

  struct Token {};
  explicit VVAdVideoView(Token);

 private:
  struct VideoFile;
  void install();
  std::shared_ptr<VVAdVideoView> self();
  void addGestureRecognizers();
  void removeGestureRecognizers();
  void setupNotifications();
  void addTimingObserver(Check block);
  void removeAllTimingObservers();
  void durationLoaded(const std::shared_ptr<platform::media::PlayerItem>& item, Check playCheck,
                      Check skipCheck, FailureBlock failure);
  void progress(Time t);
  void postHighlight(bool highlighted);

  bool tapEnabled_ = true;
  bool scrubberEnabled_ = false;
  bool playButtonEnabled_ = true;
  bool autoplayEnabled_ = false;
  bool isBeingScrubbed_ = false;
  bool playingBeforeScrubbed_ = false;
  bool videoShownToUser_ = false;
  float controlSizeMultiplier_ = 1.0f;
  float volume_ = 0.0f;
  std::weak_ptr<VVAdVideoViewDelegate> delegate_;
  std::shared_ptr<VVAdVideoPlayerView> videoView_;
  std::shared_ptr<VVAdVideoPlayButton> playButton_;
  std::shared_ptr<VVAdVideoScrubber> videoScrubber_;
  std::shared_ptr<platform::ui::Label> timeRemainingLabel_;
  std::shared_ptr<platform::ui::TapGestureRecognizer> tapGestureRecognizer_;
  std::weak_ptr<platform::media::PlayerItem> playerItem_;
  FailureBlock failureBlock_;
  Check playCheck_;
  Check skipCheck_;
  std::vector<int> timingObservers_;
  float duration_ = 0;
  std::optional<platform::URL> url_;
  std::shared_ptr<VVAdViewabilityValidator> viewabilityValidator_;
  std::shared_ptr<VVGradientView> gradientView_;
  Time currentTime_ = Time::zero();
  std::shared_ptr<VideoFile> videoFile_;
  int statusToken_ = 0;
};
