#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/editor/screen/EditorProgressOverlay.h"
#include "app/editor/screen/ZVTermsAndPrivacyViewControllerDelegate.h"
#include "app/editor/screen/ZVTrimControl.h"
#include "app/model/ZVZorvikRingtone.h"
#include "platform/foundation/Error.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/MediaLibrary.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/ViewController.h"

class ZVAudioFile;
namespace platform {
class Timer;
}
namespace platform::media {
class AssetExportSession;
}

// The ringtone editor ("SongVC"): shows the picked song's waveform under the trim control, keeps
// the overview slider in step with the scroll, plays the chosen range in a loop with the fades
// the switches ask for, and on done (once the terms are accepted) exports the range to a
// ringtone file, hands a new ringtone (server id 0) to the ringtone service and goes back.
//
// Playback: a 0.01 s timer on the main run loop runs while the screen is shown. Each tick sends
// playback back to the range's start when it reached the finish (or the song's end), sets the
// volume from the fades, moves the trim control's indicator with the sound and lets the trim
// control scroll the waveform under a held blind. Main thread only; make it with
// std::make_shared.
class SongViewController : public platform::ui::ViewController,
                           public ZVTrimControlDelegate,
                           public ZVTermsAndPrivacyViewControllerDelegate,
                           public platform::ui::AlertViewDelegate,
                           public platform::media::AudioPlayerDelegate {
 public:
  static constexpr const char* kSceneIdentifier = "SongVC";
  static constexpr const char* kUserAgreeWithTermsKey = "UserAgreeWithTerms";
  static constexpr const char* kCreatedRingtonesKey = "kCreatedRingtonesKey";
  static constexpr double kCheckPeriod = 0.01;
  static constexpr double kFadeSeconds = 2.0;
  static constexpr const char* kTermsMessage =
      "This app is governed by Zorvik's Terms of Service. By continuing to use this app you "
      "represent that you have read and accept the Terms of Service and Privacy Policy.";

  // Where the screen takes the picked song from when its view loads; by default the legacy
  // manager's current media item. None leaves the editor on its "Oops" alert.
  using MediaItemSource = std::function<std::optional<platform::media::MediaItem>()>;
  static void setCurrentMediaItemSource(MediaItemSource source);
  // Hands the new ringtone to the user's list; the ringtone service's postUserRingtone by
  // default. The completion runs once on the main queue.
  using RingtonePoster = std::function<void(
      const ZVZorvikRingtonePtr&, std::function<void(bool, const platform::OptionalError&)>)>;
  void setRingtonePoster(RingtonePoster poster) { poster_ = std::move(poster); }

  SongViewController();
  ~SongViewController() override;

  // Registers the scene "SongVC" with the app's storyboard.
  static void registerScene();

  bool hidesBottomBarWhenPushed() const override { return true; }

  // Outlets.
  const std::shared_ptr<platform::ui::ImageView>& waveViewSliderBG() const { return sliderBG_; }
  const std::shared_ptr<platform::ui::Slider>& waveFormSlider() const { return slider_; }
  const std::shared_ptr<platform::ui::Button>& playButton() const { return playButton_; }
  const std::shared_ptr<platform::ui::Button>& doneButton() const { return doneButton_; }
  const std::shared_ptr<platform::ui::Switch>& fadeInSwitch() const { return fadeIn_; }
  const std::shared_ptr<platform::ui::Switch>& fadeOutSwitch() const { return fadeOut_; }
  const std::shared_ptr<ZVTrimControl>& trimControl() const { return trimControl_; }
  double playButtonYConstraint() const { return playButtonY_; }
  double cutButtonYConstraint() const { return cutButtonY_; }

  const std::shared_ptr<platform::media::AudioPlayer>& audioPlayer() const { return player_; }
  // Why the song could not be opened (its waveform or its preview failed, a full disk
  // included); the screen said so in an alert. Nullopt while none failed.
  const platform::OptionalError& loadError() const { return loadError_; }
  const std::shared_ptr<platform::ui::Label>& artistLabel() const { return artistLabel_; }
  const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<EditorProgressOverlay>& sinusoidPreloader() const { return preloader_; }
  const std::shared_ptr<ZVAudioFile>& audioFile() const { return audioFile_; }
  const std::shared_ptr<platform::media::AssetExportSession>& exportSession() const {
    return exportSession_;
  }
  bool hasPlaybackTimer() const;

  // View life.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void updateViewConstraints();

  // Set-up and the waveform.
  void fillInfoFromSelectedMediaItem(const std::optional<platform::media::MediaItem>& item);
  void configureSliderViewWithSongDuration(double seconds);
  void configureWaveFormSliderValues();
  void addTrimmingTool();

  // Actions.
  void done();
  void sliderAction();
  void endSliding();
  void restartPlaying();
  void changePlayerState();

  // Terms.
  void showAlertWithTermsAndPrivacy();
  void showTerms();
  void showPrivacy();
  void termsAndPrivacyViewControllerDidDismised() override;

  // Export and leaving.
  void trimRingtone();
  void backToMyRingtones();

  // Preview playback.
  void prepareAudioPlayer();
  void stopPlaying();
  void checkPlayback();
  double getPlayerStartTime() const;
  double getPlayerStopTime() const;
  // Where playback should be: the time under the trim control's indicator (0 when the player's
  // duration is not a finite number).
  double currentPlayerTime() const;
  void synchronizePlayerWithSlider();
  void resetPlayer();
  void syncPlayPauseButtons();
  void slidingIsValid(bool valid);
  // The volume at `current` for a range [start, stop]: rising over the first 2 s with fadeIn,
  // falling over the last 2 s with fadeOut, the smaller of the two, within 0 and 1.
  static float fadeVolume(double current, double start, double stop, bool fadeIn, bool fadeOut);

  // Trim control.
  void trimControl(ZVTrimControl& control, float leftValue, float rightValue,
                   float middleValue) override;
  void syncPlayerWithSlider() override { synchronizePlayerWithSlider(); }
  void syncScroller() override;

  // Alerts and the player.
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  void audioPlayerDidFinishPlaying(platform::media::AudioPlayer& player, bool ok) override;
  void audioPlayerDecodeErrorDidOccur(platform::media::AudioPlayer& player,
                                      const platform::Error& error) override;

 private:
  template <class T>
  std::shared_ptr<T> self();
  void waveformReady(const std::shared_ptr<platform::ui::ImageView>& waveView,
                     const platform::ui::ImagePtr& overview, bool finished, double duration,
                     const platform::OptionalError& error);
  void exportFinished(int status, const std::optional<std::string>& fileName,
                      const std::optional<std::string>& artworkPath, double start, double finish);
  void presentTermsScene(const std::string& identifier);
  void showAlert(const std::string& titleKey, const std::string& message);
  void setPopGestureEnabled(bool enabled);
  void popScreen();
  void removeKVO();

  std::shared_ptr<platform::ui::ImageView> sliderBG_;
  std::shared_ptr<platform::ui::Slider> slider_;
  std::shared_ptr<platform::ui::Button> playButton_;
  std::shared_ptr<platform::ui::Button> doneButton_;
  std::shared_ptr<platform::ui::Switch> fadeIn_;
  std::shared_ptr<platform::ui::Switch> fadeOut_;
  std::shared_ptr<platform::ui::Label> fadeInLabel_;
  std::shared_ptr<platform::ui::Label> fadeOutLabel_;
  std::shared_ptr<ZVTrimControl> trimControl_;
  double playButtonY_ = 24;
  double cutButtonY_ = 64;

  std::optional<platform::media::MediaItem> mediaItem_;
  std::shared_ptr<platform::media::AudioPlayer> player_;
  platform::OptionalError loadError_;
  std::shared_ptr<platform::Timer> playBackTimer_;
  std::shared_ptr<platform::ui::Label> artistLabel_;
  std::shared_ptr<platform::ui::Label> titleLabel_;
  std::shared_ptr<ZVAudioFile> audioFile_;
  std::shared_ptr<EditorProgressOverlay> preloader_;
  std::shared_ptr<platform::media::AssetExportSession> exportSession_;
  RingtonePoster poster_;
  int offsetObserver_ = 0;
  double songDuration_ = 0;
};
