/*
 * Runs the screen that turns a song into a ringtone: it loads the waveform, previews the chosen
 * range with fades, exports it and hands the result to a poster. viewDidLoad() picks the song and
 * starts the waveform job, and waveformReady() then sets up scroll, player, range and slider. The
 * trim control holds the range and position that preview and export read. done() leads past the
 * terms question to trimRingtone() and exportFinished(). Late callbacks hold the screen weakly,
 * except the export's, which keeps it alive until it has answered.
 */
#include "app/editor/screen/SongViewController.h"

#include <cmath>
#include <mutex>

#include "app/editor/AudioTrimmer.h"
#include "app/editor/ZVAudioFile.h"
#include "app/editor/screen/EditorImages.h"
#include "app/editor/screen/EditorStyle.h"
#include "app/editor/screen/EditorTracking.h"
#include "app/model/AFileManager.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVZorvikAppManager.h"
#include "platform/app/Bundle.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/media/AssetExportSession.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Screen.h"

namespace media = platform::media;
using platform::ui::AlertAction;
using platform::ui::AlertController;
using platform::ui::AlertView;
using platform::ui::Button;
using platform::ui::Color;
using platform::ui::ImagePtr;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::Rect;
using platform::ui::View;

namespace {

std::mutex& sourceLock() {
  // Guards the installed song source.
  static std::mutex m;
  return m;
}
// The reference leads to shared state, so callers hold sourceLock() for as long as they use it.
SongViewController::MediaItemSource& sourceSlot() {
  static SongViewController::MediaItemSource source;
  return source;
}

std::string localized(const std::string& key) {
  return platform::Bundle::mainBundle()->localizedString(key);
}

std::string orUnknown(const std::string& text) { return text.empty() ? "Unknown" : text; }

void sendEvent(const std::string& label) {
  EditorTracking::current()->sendEvent("UIAction", "button_press", label);
}

}  // namespace

// An empty source brings back the default, the app manager's current item. A screen that has
// already loaded is not affected.
void SongViewController::setCurrentMediaItemSource(MediaItemSource source) {
  std::lock_guard<std::mutex> guard(sourceLock());
  sourceSlot() = std::move(source);
}

void SongViewController::registerScene() {
  platform::ui::SceneRegistry::shared().registerScene(
      kSceneIdentifier, [] { return std::make_shared<SongViewController>(); });
}

SongViewController::SongViewController() {
  // The shared service is looked up when a ringtone is posted and not here, so building a screen
  // does not touch the service layer.
  poster_ = [](const ZVZorvikRingtonePtr& ringtone,
               std::function<void(bool, const platform::OptionalError&)> completion) {
    ZVServiceLayer::sharedService()->ringtoneEntityService()->postUserRingtone(
        ringtone, std::move(completion));
  };
}

SongViewController::~SongViewController() {
  // The observer and the timer are registered with other objects, which would go on calling them
  // after the screen is gone.
  removeKVO();
  if (playBackTimer_) playBackTimer_->invalidate();
}

// Gives a pointer to one of the screen's delegate interfaces that shares ownership with the screen
// itself. It relies on shared_from_this(), so the screen must be owned by a shared_ptr and neither
// constructor nor destructor may call it.
template <class T>
std::shared_ptr<T> SongViewController::self() {
  auto me = std::static_pointer_cast<SongViewController>(shared_from_this());
  return std::shared_ptr<T>(me, static_cast<T*>(me.get()));
}

bool SongViewController::hasPlaybackTimer() const {
  return playBackTimer_ && playBackTimer_->isValid();
}

// Layout -----------------------------------------------------------------------------------

void SongViewController::loadView() {
  Rect screen = platform::ui::Screen::main().bounds();
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(Color::whiteColor());
  double w = screen.width();

  trimControl_ = ZVTrimControl::create(Rect(0, 80, w, 200));
  root->addSubview(trimControl_);

  sliderBG_ = std::make_shared<ImageView>(Rect(16, 300, w - 32, 40));
  root->addSubview(sliderBG_);
  // Lies exactly over sliderBG_. The tracks are made clear in viewDidLoad(), so the overview
  // picture behind shows through.
  slider_ = std::make_shared<platform::ui::Slider>(Rect(16, 300, w - 32, 40));
  root->addSubview(slider_);

  // Builds a label with a switch below it and stores both through the references, so the two fade
  // rows stay alike.
  auto switchRow = [&](double x, const std::string& text, std::shared_ptr<platform::ui::Switch>& sw,
                       std::shared_ptr<Label>& label) {
    label = std::make_shared<Label>(Rect(x, 356, 100, 20));
    label->setText(text);
    label->setFont(platform::ui::Font::named("HelveticaNeue-Light", 13));
    root->addSubview(label);
    sw = std::make_shared<platform::ui::Switch>(Rect(x, 378, 51, 31));
    sw->setOnTintColor(editor_style::waveColor());
    root->addSubview(sw);
  };
  switchRow(40, "Fade in", fadeIn_, fadeInLabel_);
  // 51 is the switch's width, which leaves 40 free at the right: on a 320 wide screen it spans 229
  // to 280.
  switchRow(w - 40 - 51, "Fade out", fadeOut_, fadeOutLabel_);

  playButton_ = std::make_shared<Button>(Rect(w * 0.5 - 22, 420, 44, 44));
  // Taps are ignored until waveformReady() has prepared the player and the range.
  playButton_->setUserInteractionEnabled(false);
  root->addSubview(playButton_);
  doneButton_ = std::make_shared<Button>(Rect(w * 0.5 - 60, 480, 120, 36), Button::Type::System);
  doneButton_->setTitle("Done");
  doneButton_->setBackgroundColor(editor_style::waveColor());
  doneButton_->setTitleColor(Color::whiteColor());
  root->addSubview(doneButton_);
  setView(root);
}

void SongViewController::updateViewConstraints() {
  // Screens of 480 or less in height get their own constants. They must be set before the frames
  // are computed, hence the call at the head of viewDidLayoutSubviews().
  if (platform::ui::Screen::main().bounds().height() <= 480) {
    playButtonY_ = 20;
    cutButtonY_ = 47;
  }
}

void SongViewController::viewDidLayoutSubviews() {
  updateViewConstraints();
  // The play button sits below the switches, the done button below it, by the constants.
  auto play = playButton_->frame();
  // Computed from the switch's frame and not from the button's old place, so repeated layout
  // passes do not add up. The switch ends at 378 + 31 = 409, and a constant of 20 puts the button
  // at 409 + 20 - 20 = 409.
  play.origin.y = fadeIn_->frame().maxY() + playButtonY_ - 20;
  playButton_->setFrame(play);
  auto done = doneButton_->frame();
  // Uses the play button's new frame, so it has to follow the step above.
  done.origin.y = play.maxY() + cutButtonY_ - 40;
  doneButton_->setFrame(done);
}

// Loading ----------------------------------------------------------------------------------

void SongViewController::viewDidLoad() {
  sliderBG_->setContentMode(platform::ui::ContentMode::ScaleToFill);
  slider_->setMinimumTrackTintColor(Color::clearColor());
  slider_->setMaximumTrackTintColor(Color::clearColor());
  // There is no thumb until the song's length is known and configureSliderViewWithSongDuration()
  // can size one.
  slider_->setThumbImage(nullptr);
  void* key = this;
  // The controls belong to this screen, so handlers holding it strongly would form a cycle and the
  // destructor would not run.
  std::weak_ptr<SongViewController> weak = self<SongViewController>();
  slider_->addTarget(
      key,
      [weak](auto&) {
        if (auto s = weak.lock()) s->sliderAction();
      },
      platform::ui::kControlEventValueChanged);
  // Registered for a release both inside and outside the control, since a finger often leaves the
  // slider while dragging.
  slider_->addTarget(
      key,
      [weak](auto&) {
        if (auto s = weak.lock()) s->endSliding();
      },
      platform::ui::kControlEventTouchUpInside | platform::ui::kControlEventTouchUpOutside);
  playButton_->addTarget(
      key,
      [weak](auto&) {
        if (auto s = weak.lock()) s->changePlayerState();
      },
      platform::ui::kControlEventTouchUpInside);
  doneButton_->addTarget(
      key,
      [weak](auto&) {
        if (auto s = weak.lock()) s->done();
      },
      platform::ui::kControlEventTouchUpInside);
  // With no player yet this puts the play picture on the button.
  syncPlayPauseButtons();

  // Keeps the slider in step when the waveform itself is scrolled. The returned handle is kept for
  // removeKVO().
  offsetObserver_ =
      trimControl_->waveFormScroll()->addContentOffsetObserver([weak](platform::ui::Point offset) {
        if (auto s = weak.lock()) s->slider_->setValue(offset.x, false);
      });

  std::optional<media::MediaItem> item;
  MediaItemSource source;
  {
    // The source is copied under the lock and called after it is released, so a source that calls
    // setCurrentMediaItemSource() does not deadlock.
    std::lock_guard<std::mutex> guard(sourceLock());
    source = sourceSlot();
  }
  item = source ? source() : ZVZorvikAppManager::sharedManager()->currentMediaItem();
  fillInfoFromSelectedMediaItem(item);
}

void SongViewController::fillInfoFromSelectedMediaItem(
    const std::optional<media::MediaItem>& item) {
  // Kept because trimRingtone() later exports from this same item.
  mediaItem_ = item;
  artistLabel_ = std::make_shared<Label>(Rect(0, 0, 177, 19));
  artistLabel_->setText(orUnknown(item ? item->artist : ""));
  artistLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Medium", 17));
  artistLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  artistLabel_->setBackgroundColor(Color::clearColor());
  titleLabel_ = std::make_shared<Label>(Rect(0, 14, 177, 21));
  titleLabel_->setText(orUnknown(item ? item->title : ""));
  titleLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Light", 10));
  titleLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  titleLabel_->setBackgroundColor(Color::clearColor());
  auto titleView = std::make_shared<View>(Rect(0, 0, 210, 21));
  titleView->setBackgroundColor(std::nullopt);
  titleView->addSubview(artistLabel_);
  titleView->addSubview(titleLabel_);
  navigationItem().titleView = titleView;

  preloader_ = EditorProgressOverlay::initWithView(view());
  preloader_->show();
  preloader_->setProgress(0);
  // Swiping back stays off from here on; viewDidDisappear() turns it on again.
  setPopGestureEnabled(false);

  double indent = trimControl_->getControlIndent();
  // Without a song nothing more is set up: audioFile_ and player_ stay null, and the alert's
  // button leaves the screen.
  if (!item || item->assetURL.empty()) {
    platform::Log::warning("Editor: no song to open");
    showAlert("Oops", localized("WrongSongMessage"));
    return;
  }
  audioFile_ = ZVAudioFile::initWithURL(item->assetURL);
  double duration = audioFile_->duration();
  auto& scroll = *trimControl_->waveFormScroll();
  // The blank margins are taken off, so that kSecondsPerScreen fits between the blinds. A scroll
  // 320 wide with an indent of 52 leaves 216 points for 30 s.
  platform::ui::Size size{scroll.frame().width() - 2 * indent, scroll.frame().height()};
  std::weak_ptr<SongViewController> weak = self<SongViewController>();
  audioFile_->getWaveFormForViewSize(
      size, static_cast<float>(editor_style::kSecondsPerScreen),
      [weak, duration](ZVAudioFile::WaveView waveView, ImagePtr overview, bool finished,
                       platform::OptionalError error) {
        // Logged before the weak pointer is tried, so the reason is recorded even if the screen
        // has gone.
        if (error) platform::Log::warning("Editor: no waveform: " + error->toString());
        if (auto s = weak.lock()) s->waveformReady(waveView, overview, finished, duration, error);
      },
      [weak](float share) {
        // The overlay belongs to the main thread, so progress is sent there. The fraction is cut
        // to a whole percent: 0.375 shows as 37.
        platform::dispatchMain([weak, share] {
          if (auto s = weak.lock()) s->preloader_->setProgress(static_cast<int>(share * 100));
        });
      });
}

void SongViewController::waveformReady(const std::shared_ptr<ImageView>& waveView,
                                       const ImagePtr& overview, bool finished, double duration,
                                       const platform::OptionalError& error) {
  // An unfinished job or a missing view counts as failure even when no error came with it; a
  // general one is then made up for loadError_.
  if (!finished || !waveView) {
    const std::string wrongSong = localized("WrongSongMessage");
    loadError_ =
        error.value_or(platform::Error::withDescription(ZVAudioFile::kErrorDomain, 0, wrongSong));
    // A song that could not be copied (a full disk) says why; one that cannot be read is wrong.
    const bool notCopied = loadError_->domain == ZVAudioFile::kErrorDomain &&
                           loadError_->code == ZVAudioFile::kErrorImportFailed;
    showAlert("Oops", notCopied ? loadError_->localizedDescription() : wrongSong);
    return;
  }
  double indent = trimControl_->getControlIndent();
  auto f = waveView->frame();
  // Shifting the wave by the indent leaves the left margin blank; the content width below adds the
  // same margin on the right.
  waveView->setFrame(Rect(indent, f.height() * 0.5, f.width(), f.height()));
  auto& scroll = *trimControl_->waveFormScroll();
  scroll.setMinScaleValue(editor_style::kSecondsPerMark);
  scroll.setIndent(indent);
  scroll.setDuration(duration);
  scroll.addSubview(waveView);
  scroll.setContentSize({f.width() + 2 * indent, f.height()});
  scroll.addTimeLabels();
  sliderBG_->setImage(overview);
  // Order matters from here: addTrimmingTool() reads songDuration_ and player_, and
  // configureWaveFormSliderValues() needs the content size set above.
  songDuration_ = duration;
  prepareAudioPlayer();
  addTrimmingTool();
  configureSliderViewWithSongDuration(duration);
  configureWaveFormSliderValues();
  // From here a tap finds a prepared range, so the button may answer.
  playButton_->setUserInteractionEnabled(true);
  preloader_->hideAnimatedWithTimeInterval(1.0);
  fadeIn_->setOn(true, true);
  fadeOut_->setOn(true, true);
}

void SongViewController::addTrimmingTool() {
  trimControl_->setDelegate(self<ZVTrimControlDelegate>());
  // The player's length when there is one; the song's otherwise, so the range still works.
  double length = player_ ? player_->duration() : songDuration_;
  // The length has to be set before the range is fitted to it.
  trimControl_->setTotalSongLength(length);
  trimControl_->fitRangeToSong();
}

// Slider -----------------------------------------------------------------------------------

void SongViewController::configureSliderViewWithSongDuration(double seconds) {
  auto image = editorImage("", "slider_thumb_bg");
  // Written as !(seconds > 0) so that NaN is rejected along with zero and negative lengths, before
  // the division below.
  if (!image || !(seconds > 0) || !std::isfinite(seconds)) return;
  auto size = image->size();
  // The thumb's width shows what share of the song is in view. For 120 s it is 300 / (120 / 30) =
  // 75 of 300; for 20 s the quotient is 450 and is capped at 300.
  double width = std::min(size.width, size.width / (seconds / editor_style::kSecondsPerScreen));
  double scale = image->scale();
  // Sizes are in points and the bitmap is cut in pixels, hence the factor.
  auto crop = image->bitmap().cropped(Rect(0, 0, width * scale, size.height * scale));
  if (!crop) return;
  slider_->setThumbImage(platform::ui::Image::withBitmap(std::move(*crop), 1));
}

void SongViewController::configureWaveFormSliderValues() {
  auto& scroll = *trimControl_->waveFormScroll();
  slider_->setMinimumValue(0);
  // The slider's unit is points of scroll offset. Content 824 wide in a 320 wide scroll gives a
  // maximum of 504; content narrower than the scroll gives 0 instead of a negative limit.
  slider_->setMaximumValue(std::max(0.0, scroll.contentSize().width - scroll.frame().width()));
}

void SongViewController::sliderAction() {
  // The value is already an offset, so it needs no conversion, and the move is not animated so
  // that it keeps up with the finger.
  trimControl_->waveFormScroll()->setContentOffset({slider_->value(), 0}, false);
}

// The player is moved once, when the finger lifts, and not on each step of the drag.
void SongViewController::endSliding() { resetPlayer(); }

void SongViewController::syncScroller() {
  configureWaveFormSliderValues();
  slider_->setValue(trimControl_->waveFormScroll()->contentOffset().x, true);
}

void SongViewController::removeKVO() {
  // trimControl_ is null when the view was never loaded. Clearing the handle afterwards lets the
  // function be called again without effect.
  if (offsetObserver_ && trimControl_)
    trimControl_->waveFormScroll()->removeContentOffsetObserver(offsetObserver_);
  offsetObserver_ = 0;
}

// Done, terms and export -------------------------------------------------------------------

void SongViewController::done() {
  if (platform::UserDefaults::standardUserDefaults()->boolForKey(kUserAgreeWithTermsKey)) {
    trimRingtone();
  } else {
    showAlertWithTermsAndPrivacy();
  }
}

void SongViewController::showAlertWithTermsAndPrivacy() {
  auto alert = AlertController::make("", kTermsMessage, AlertController::Style::Alert);
  std::weak_ptr<SongViewController> weak = self<SongViewController>();
  alert->addAction(AlertAction::make("Privacy Policy", AlertAction::Style::Default, [weak](auto&) {
    if (auto s = weak.lock()) s->showPrivacy();
  }));
  alert->addAction(
      AlertAction::make("Terms of Service", AlertAction::Style::Default, [weak](auto&) {
        if (auto s = weak.lock()) s->showTerms();
      }));
  alert->addAction(AlertAction::make("Agree", AlertAction::Style::Destructive, [weak](auto&) {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // A failed store is logged and trimming goes on, because the user has agreed at this point.
    if (auto error = defaults->setBool(true, kUserAgreeWithTermsKey))
      platform::Log::warning("Editor: terms agreement not stored: " + error->toString());
    defaults->synchronize();
    // Comes after the agreement is written, and defaults are updated even if the screen has gone
    // by now.
    if (auto s = weak.lock()) s->trimRingtone();
  }));
  presentViewController(alert, true);
}

void SongViewController::showTerms() { presentTermsScene("TermsOfUse"); }

void SongViewController::showPrivacy() { presentTermsScene("PrivacyPolicy"); }

void SongViewController::presentTermsScene(const std::string& identifier) {
  auto& scenes = platform::ui::SceneRegistry::shared();
  // A scene the app has not registered is logged and skipped, so the screen stays as it is.
  if (!scenes.hasScene(identifier)) {
    platform::Log::warning("Editor: no scene " + identifier);
    return;
  }
  auto screen = scenes.instantiate(identifier);
  // A scene that does not take this delegate is still shown, but its closing will not bring the
  // terms question back.
  if (auto terms = std::dynamic_pointer_cast<ZVTermsAndPrivacyPresentable>(screen))
    terms->setDelegate(self<ZVTermsAndPrivacyViewControllerDelegate>());
  presentViewController(screen, true);
}

void SongViewController::termsAndPrivacyViewControllerDidDismised() {
  // Reading the texts is not agreeing, so the question is put again.
  showAlertWithTermsAndPrivacy();
}

void SongViewController::trimRingtone() {
  // Playback ends first, which also resets the middle indicator, before the player is moved to the
  // position the trim control then gives.
  stopPlaying();
  synchronizePlayerWithSlider();
  setPopGestureEnabled(false);
  preloader_->showAnimatedWithTimeInterval(1.0);
  preloader_->processlabel()->setText(localized("CreatingRingtone"));
  // Within the song: a range drawn past the song's end would record a length it does not have.
  trimControl_->updateValues();
  // Read after updateValues() and kept in locals, so the record made in exportFinished() describes
  // the range that was exported even if the control changes meanwhile.
  double start = trimControl_->startValue();
  double finish = trimControl_->finishValue();
  if (!mediaItem_) return;
  // Both ends use one time scale, so the range is built from times in the same unit.
  auto range = media::TimeRange::fromStartToEnd(
      media::Time::makeWithSeconds(start, AudioTrimmer::kTimeScale),
      media::Time::makeWithSeconds(finish, AudioTrimmer::kTimeScale));
  auto me = self<SongViewController>();  // kept until the export has answered
  exportSession_ = AudioTrimmer::exportMediaItem(
      *mediaItem_, range, fadeIn_->isOn(), fadeOut_->isOn(),
      [me, start, finish](media::ExportStatus status, std::optional<std::string> fileName,
                          std::optional<std::string> artworkPath, platform::OptionalError error) {
        if (error) platform::Log::warning("Editor: export ended: " + error->toString());
        me->exportFinished(static_cast<int>(status), fileName, artworkPath, start, finish);
      });
}

void SongViewController::exportFinished(int status, const std::optional<std::string>& fileName,
                                        const std::optional<std::string>& artworkPath, double start,
                                        double finish) {
  // Runs first because the overlay has to go whatever the outcome. A status that is neither
  // Completed, Unknown nor Failed causes nothing further.
  preloader_->hideAnimatedWithTimeInterval(1.0);
  auto tracking = EditorTracking::current();
  if (status == static_cast<int>(media::ExportStatus::Completed)) {
    tracking->sendEvent("App Action", "trimming", "Trimming Done");
    auto ringtone = std::make_shared<ZVZorvikRingtone>();
    // Zero marks a ringtone that has no server id yet.
    ringtone->setItem_id(0);
    ringtone->setCreatedByApp(true);
    // Track length is that of the whole song, while ringtone length is that of the cut: a range
    // from 12.5 to 40 gives 27.5.
    ringtone->setTrackLength(player_ ? player_->duration() : songDuration_);
    ringtone->setRingtoneLength(finish - start);
    ringtone->setStartPosition(start);
    ringtone->setLocalAudioFileName(fileName);
    ringtone->setImagePath(artworkPath);
    // Taken from the labels, so a song without a title or artist is stored with the "Unknown"
    // shown on the screen.
    ringtone->setTitle(titleLabel_->text());
    ringtone->setArtist(artistLabel_->text());
    ringtone->setIsUserRingtone(true);
    std::weak_ptr<SongViewController> weak = self<SongViewController>();
    poster_(ringtone, [weak](bool success, const platform::OptionalError& error) {
      auto s = weak.lock();
      if (!success) {
        platform::Log::warning("Editor: ringtone not saved: " +
                               (error ? error->toString() : std::string("unknown")));
        return;
      }
      // The screen may have gone while the poster worked. The count and the tracking below concern
      // the app and go on without it.
      if (s) s->popScreen();
      auto defaults = platform::UserDefaults::standardUserDefaults();
      defaults->setInteger(defaults->integerForKey(kCreatedRingtonesKey) + 1, kCreatedRingtonesKey);
      defaults->synchronize();
      EditorTracking::current()->trackSuccessRingtoneCreation();
    });
  } else if (status == static_cast<int>(media::ExportStatus::Unknown) ||
             status == static_cast<int>(media::ExportStatus::Failed)) {
    showAlert("Opps", localized("WrongSongMessage"));
    tracking->trackFailedRingtoneCreation();
  }
}

// Leaving ----------------------------------------------------------------------------------

void SongViewController::viewWillAppear(bool) {
  EditorTracking::current()->sendScreenView("Trimmer View");
}

void SongViewController::viewWillDisappear(bool) {
  // Hidden without a fade, since the screen is already on its way out.
  if (preloader_ && !preloader_->isHidden()) preloader_->hide();
}

void SongViewController::viewDidDisappear(bool) {
  sendEvent("Exit Trimming");
  backToMyRingtones();
  // With the player running, changePlayerState() takes its pause branch, which also updates the
  // button and reports the pause.
  if (player_ && player_->isPlaying()) changePlayerState();
  setPopGestureEnabled(true);
}

void SongViewController::backToMyRingtones() {
  if (playBackTimer_) playBackTimer_->invalidate();
  // A completed export is left alone; one still under way is cancelled, since its result is no
  // longer wanted.
  if (exportSession_ && exportSession_->status() != media::ExportStatus::Completed)
    exportSession_->cancelExport();
  // Tells the waveform job to stop; a result that still arrives meets a weak pointer to the
  // screen.
  if (audioFile_) audioFile_->setIsStopped(true);
}

void SongViewController::setPopGestureEnabled(bool enabled) {
  if (auto nav = navigationController())
    nav->interactivePopGestureRecognizer()->setEnabled(enabled);
}

void SongViewController::popScreen() {
  auto nav = navigationController();
  // Both the alert's button and a successful post come here, so the check keeps a late second call
  // from popping some other screen.
  if (nav && nav->topViewController().get() == this) nav->popViewController(true);
}

void SongViewController::showAlert(const std::string& titleKey, const std::string& message) {
  // The title is a key and is localized here, whereas the message has to arrive as finished text.
  auto alert = AlertView::make(localized(titleKey), message,
                               platform::ui::AlertButtonItem{localized("Ok"), nullptr});
  alert->setDelegate(self<platform::ui::AlertViewDelegate>());
  alert->show();
}

void SongViewController::clickedButtonAtIndex(AlertView&, int index) {
  // Index 0 is the alert's single Ok button, so each alert shown through showAlert() ends by
  // leaving the screen.
  if (index == 0) popScreen();
}

// Preview playback -------------------------------------------------------------------------

void SongViewController::prepareAudioPlayer() {
  player_.reset();
  // The preview plays the file at the exported audio path, not the media item's own URL.
  auto made = media::AudioPlayer::withContentsOfURL(AFileManager::exportedAudioPath());
  if (!made) {
    // player_ stays null after this. The rest of waveformReady() still runs, with the range then
    // based on songDuration_.
    loadError_ = made.error();
    showAlert("Opps", made.error().localizedDescription());
    return;
  }
  player_ = *made;
  // The player itself does not loop, because it would restart at the song's beginning. Repeating
  // the range is left to checkPlayback() and audioPlayerDidFinishPlaying().
  player_->setNumberOfLoops(0);
  player_->setDelegate(self<media::AudioPlayerDelegate>());
  std::weak_ptr<SongViewController> weak = self<SongViewController>();
  // The periodic check stops playback at the range's end, sets the fade volume and moves the
  // indicator. The run loop holds the timer, so the screen is captured weakly.
  playBackTimer_ = platform::RunLoop::main().scheduleTimer(kCheckPeriod, true, [weak](auto&) {
    if (auto s = weak.lock()) s->checkPlayback();
  });
  // The player is not running yet, so this starts the preview as soon as the song is ready.
  changePlayerState();
}

void SongViewController::changePlayerState() {
  if (!player_) return;
  // Remembered before the switch, because both the branch and the last steps depend on the old
  // state.
  bool wasPlaying = player_->isPlaying();
  std::string label;
  if (wasPlaying) {
    player_->pause();
    label = "Pause";
  } else {
    // Playback resumes from the trim control's position, which may have been moved while paused.
    synchronizePlayerWithSlider();
    player_->play();
    label = "Play";
  }
  syncPlayPauseButtons();
  // A player that was playing is now paused, so true lets the range be changed; after a start the
  // value is false.
  slidingIsValid(wasPlaying);
  sendEvent(label);
}

void SongViewController::restartPlaying() {
  // Once stopped, the player does not count as playing, so the next call takes the play branch and
  // starts from the reset position.
  stopPlaying();
  changePlayerState();
  sendEvent("Replay");
}

void SongViewController::stopPlaying() {
  if (player_) player_->stop();
  slidingIsValid(true);
  // Done even without a player, so that the indicator returns to its start in either case.
  trimControl_->resetMiddleIndicator();
}

double SongViewController::getPlayerStartTime() const { return trimControl_->getStartSecs(); }
double SongViewController::getPlayerStopTime() const { return trimControl_->getFinishSecs(); }

double SongViewController::currentPlayerTime() const {
  // Despite the name this reads the trim control and not the player. It is 0 while there is no
  // player or its length is not finite.
  if (!player_ || !std::isfinite(player_->duration())) return 0;
  return trimControl_->getCurrentSecs();
}

void SongViewController::synchronizePlayerWithSlider() {
  if (player_) player_->setCurrentTime(currentPlayerTime());
}

void SongViewController::resetPlayer() {
  // The indicator is reset first, because the player is then set to the position read back from
  // the trim control.
  trimControl_->resetMiddleIndicator();
  synchronizePlayerWithSlider();
}

void SongViewController::syncPlayPauseButtons() {
  bool playing = player_ && player_->isPlaying();
  playButton_->setImage(editorImage("", playing ? "pause@2x" : "play@2x"));
}

void SongViewController::slidingIsValid(bool valid) { trimControl_->controlsIsValid(valid); }

// Gives the preview volume from 0 to 1 at a moment of the range. A fade that is switched off
// counts as full volume. A quarter of kFadeSeconds after the start, a fade-in gives 0.25, and half
// of it before the stop a fade-out gives 0.5.
float SongViewController::fadeVolume(double current, double start, double stop, bool fadeIn,
                                     bool fadeOut) {
  auto clamp01 = [](float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); };
  float a = fadeIn ? static_cast<float>((current - start) / kFadeSeconds) : 1.0f;
  float b = fadeOut ? static_cast<float>((stop - current) / kFadeSeconds) : 1.0f;
  // The smaller value wins, so in a range too short for both fades the volume rises and then falls
  // without a jump.
  return std::min(clamp01(a), clamp01(b));
}

void SongViewController::checkPlayback() {
  // The waveform may still need scrolling while nothing plays, so that step runs before the early
  // return.
  if (!player_ || !player_->isPlaying()) {
    trimControl_->scrollWaveformIfNeeded();
    return;
  }
  double stop = getPlayerStopTime();
  double now = player_->currentTime();
  // The end of the song is tested too, in case the range reaches past it. resetPlayer() moves the
  // position without stopping, so the range repeats.
  if (now >= stop || now >= player_->duration()) {
    resetPlayer();
    return;
  }
  // Set again on each tick, so a fade switched during playback is heard at the next one.
  player_->setVolume(
      fadeVolume(now, getPlayerStartTime(), stop, fadeIn_->isOn(), fadeOut_->isOn()));
  trimControl_->changeMiddleIndicatorValue(now - currentPlayerTime());
  trimControl_->scrollWaveformIfNeeded();
}

void SongViewController::trimControl(ZVTrimControl& control, float, float, float) {
  control.setCurentStartTime(currentPlayerTime() - control.middleValue());
}

void SongViewController::audioPlayerDidFinishPlaying(media::AudioPlayer&, bool) {
  resetPlayer();
  // A player that ran to the end of its file has stopped, so unlike the jump in checkPlayback()
  // this needs a fresh play().
  if (player_) player_->play();
}

void SongViewController::audioPlayerDecodeErrorDidOccur(media::AudioPlayer&,
                                                        const platform::Error& error) {
  platform::Log::warning("Editor: playback failed: " + error.toString());
  showAlert("Opps", localized("WrongSongMessage"));
}
