/*
 * Plays an ad's video in a view with its controls drawn on top. playMovieWithURL() sets up a load
 * whose loader fetches the whole file to the temporary folder; once the item's status is known,
 * durationLoaded() adds the time observers, failure notifications and viewability check. The
 * periodic observer then drives progress(), which updates the label and seek bar and looks for the
 * end. Viewability callbacks, the play button and scrubbing all act through start() and stop().
 * Callbacks into the view hold it weakly, and the caller's check blocks are kept so that the
 * full-screen player's delegate calls can reach them too.
 */
#include "ads/views/adapters/views/VVAdVideoView.h"

#include <cmath>
#include <mutex>
#include <typeindex>

#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVNotificationCenter.h"
#include "ads/views/adapters/views/VVAdFullscreenVideoController.h"
#include "ads/views/adapters/views/VVAdVideoPlayButton.h"
#include "ads/views/adapters/views/VVAdVideoScrubber.h"
#include "ads/views/adapters/views/nativead/utility/VVGradientView.h"
#include "platform/app/PartialFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/LimitedURLSession.h"
#include "platform/net/URLSession.h"

using platform::media::Player;
using platform::media::PlayerItem;
using platform::media::PlayerItemStatus;
using platform::ui::Color;
using platform::ui::Rect;

// The local copy of a fetched video, removed when the load it belongs to is replaced or its
// view goes. Written on the session's queue, read on the main thread.
struct VVAdVideoView::VideoFile {
  mutable std::mutex mutex;
  std::string path;

  ~VideoFile() {
    // No lock is needed, since nobody else can reach the object once its last owner is gone. That
    // owner may be the fetch's callback, so the removal can happen on the session's queue.
    if (!path.empty()) (void)platform::FileIO::remove(path);
  }
  void set(std::string p) {
    std::lock_guard lock(mutex);
    path = std::move(p);
  }
  // Hands out a copy made under the lock; there is no path until the fetch has written the file.
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex);
    if (path.empty()) return std::nullopt;
    return path;
  }
};

namespace {

// The session for ad videos, held to the limit of an ad's files in force, so a server that
// answers without end costs no memory. Never destroyed: a load may still run while the process
// exits.
std::shared_ptr<platform::net::URLSession> adVideoSession() {
  static auto* sessions = new platform::net::LimitedURLSession(
      platform::net::URLSessionConfiguration::defaultSessionConfiguration());
  // The limit is read at each call, so a changed limit applies from the next fetch.
  return sessions->sessionFor(platform::Limits::current().replies.adAssetBytes);
}

platform::Error adVideoError(const std::string& text) {
  return platform::Error::withDescription(platform::kURLErrorDomain,
                                          platform::kURLErrorBadServerResponse, text);
}

// Videos come from the web only, never from the device's own files (the session refuses any
// scheme but http and https): each is fetched whole into the temporary folder and played from
// there. `keep` hears the local path and answers whether the load still wants it.
PlayerItem::URLLoader adVideoLoader(std::function<bool(std::string)> keep) {
  return [keep](const platform::URL& url, std::function<void(platform::Result<std::string>)> done) {
    auto task = adVideoSession()->dataTaskWithURL(
        url, [keep, done](std::optional<platform::Data> data, platform::net::ResponsePtr response,
                          platform::OptionalError error) {
          if (error) return done(*error);
          // A response outside 200 to 299 is refused even if it has a body, so the text of a 404
          // page is never saved as a video.
          if (!data || !response || response->statusCode() < 200 || response->statusCode() >= 300) {
            return done(adVideoError("the video could not be fetched"));
          }
          (void)platform::FileIO::makeFolder(platform::Sandbox::tmp());
          // The result of making the folder is ignored because a missing folder makes the write
          // below fail, and that is reported.
          const std::string path =
              platform::PartialFile::pathFor(platform::Sandbox::tmp() + "/ad-video");
          if (auto failed = platform::FileIO::writeAtomically(path, *data)) return done(*failed);
          // This call hands the file over: on true the load's VideoFile will delete it, on false
          // it has no owner and must be removed here.
          if (!keep(path)) {
            (void)platform::FileIO::remove(path);
            return done(adVideoError("the video is no longer wanted"));
          }
          done(path);
        });
    task->resume();
  };
}

}  // namespace

// Backing the view with a PlayerLayer is what makes the static_cast in playerLayer() valid.
VVAdVideoPlayerView::VVAdVideoPlayerView() : View(std::make_shared<platform::ui::PlayerLayer>()) {}

platform::ui::PlayerLayer& VVAdVideoPlayerView::playerLayer() const {
  return static_cast<platform::ui::PlayerLayer&>(layer());
}

VVAdVideoView::VVAdVideoView(Token) {
  static std::once_flag registered;
  // What is registered is the type, not the instance, so once per process is enough however many
  // views are made.
  std::call_once(registered, [] { VVAdUtility::addUntouchableViewType(typeid(VVAdVideoView)); });
}

std::shared_ptr<VVAdVideoView> VVAdVideoView::make() {
  // install() calls self(), which works only once a shared_ptr owns the view, so it cannot be part
  // of the constructor.
  auto view = std::make_shared<VVAdVideoView>(Token{});
  view->install();
  return view;
}

std::shared_ptr<VVAdVideoView> VVAdVideoView::self() {
  return std::static_pointer_cast<VVAdVideoView>(shared_from_this());
}

void VVAdVideoView::install() {
  // The view owns the controls and the controls keep their actions, so a strong pointer here would
  // form a cycle.
  std::weak_ptr<VVAdVideoView> weak = self();
  videoView_ = std::make_shared<VVAdVideoPlayerView>();
  videoView_->playerLayer().setVideoGravity(
      platform::ui::PlayerLayer::kVideoGravityResizeAspectFill);
  addSubview(videoView_);

  playButton_ = VVAdVideoPlayButton::videoPlayButton();
  playButton_->addTarget(
      this,
      [weak](platform::ui::Control&) {
        if (auto view = weak.lock()) view->startStopAction();
      },
      platform::ui::kControlEventTouchUpInside);
  playButton_->setAlpha(0.75);
  addSubview(playButton_);

  timeRemainingLabel_ = std::make_shared<platform::ui::Label>();
  timeRemainingLabel_->setBackgroundColor(Color::clearColor());
  timeRemainingLabel_->setTextColor(Color::whiteColor());
  timeRemainingLabel_->setAdjustsFontSizeToFitWidth(true);
  timeRemainingLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  timeRemainingLabel_->setAlpha(0.75);
  addSubview(timeRemainingLabel_);

  videoScrubber_ = VVAdVideoScrubber::make();
  videoScrubber_->setAlpha(0.75);
  videoScrubber_->setMinimumValue(0);
  videoScrubber_->setValue(0);
  addSubview(videoScrubber_);
  videoScrubber_->addTarget(
      this,
      [weak](platform::ui::Control&) {
        if (auto view = weak.lock()) view->videoScrubberChanged();
      },
      platform::ui::kControlEventValueChanged);
  videoScrubber_->addTarget(
      this,
      [weak](platform::ui::Control&) {
        if (auto view = weak.lock()) view->videoScrubberTouchDown();
      },
      platform::ui::kControlEventTouchDown);
  videoScrubber_->addTarget(
      this,
      [weak](platform::ui::Control&) {
        if (auto view = weak.lock()) view->videoScrubberTouchComplete();
      },
      platform::ui::kControlEventTouchUpInside | platform::ui::kControlEventTouchUpOutside |
          platform::ui::kControlEventTouchCancel);

  const Color shade = Color::blackColor().withAlpha(0.42);
  // Dark at both ends and clear in the middle.
  gradientView_ =
      VVGradientView::newWithColors({shade, Color::clearColor(), Color::clearColor(), shade});
  // Added last, the shade lies over the controls until updateView() brings them in front of it.
  addSubview(gradientView_);
  addGestureRecognizers();
}

VVAdVideoView::~VVAdVideoView() {
  if (auto& p = videoView_->player()) {
    p->pause();
    // The caller's play check is registered with the player directly, so it would go on running if
    // something else still held the player.
    for (int token : timingObservers_) p->removeTimeObserver(token);
  }
  if (viewabilityValidator_) viewabilityValidator_->stopViewabilityCheck();
  VVNotificationCenter::removeAllObserversForObject(this);
}

// --- Layout --------------------------------------------------------------------------------

void VVAdVideoView::updateView(bool) {
  // For a 300 x 200 view and multiplier 1, s is 24. The button is at (0, 176), the label at x 300
  // - 24 - 8 = 268, and the scrubber at (32, 164) with width 300 - 48 - 24 = 228. The scrubber's
  // bottom edge, where its bars are drawn, is then at 188, the middle of the 24-point control row.
  const float s = 24.0f * controlSizeMultiplier_;
  const float w = static_cast<float>(bounds().width()), h = static_cast<float>(bounds().height());
  videoView_->setFrame(bounds());
  // A disabled button gets an empty frame instead of being hidden; a change of the flag shows at
  // the next updateView().
  playButton_->setFrame(playButtonEnabled_ ? Rect(0, h - s, s, s) : Rect());
  timeRemainingLabel_->setFrame(Rect(w - s - s / 3, h - s, s, s));
  timeRemainingLabel_->setFont(
      platform::graphics::Font::boldSystemFont(10.0 * controlSizeMultiplier_));
  const float labelWidth = static_cast<float>(timeRemainingLabel_->frame().width());
  // Before the duration is known the scrubber has no range to show, so it keeps an empty frame.
  if (scrubberEnabled_ && videoScrubber_->playableDuration() > 0) {
    videoScrubber_->setFrame(Rect(s + s / 3, h - s - s / 2, w - 2 * s - labelWidth, s));
  } else {
    videoScrubber_->setFrame(Rect());
  }
  // Layout leaves the shade clear; stop() fades it in and start() fades it out.
  gradientView_->setAlpha(0);
  gradientView_->setFrame(bounds());
  // Each call puts its view on top of the earlier ones, so the shade goes first and the play
  // button ends up topmost.
  bringSubviewToFront(gradientView_);
  bringSubviewToFront(timeRemainingLabel_);
  bringSubviewToFront(videoScrubber_);
  bringSubviewToFront(playButton_);
}

void VVAdVideoView::setFrame(const Rect& frame) {
  const bool changed = frame != View::frame() && !frame.isEmpty();
  // The base call comes before updateView(), which computes the children's frames from the new
  // bounds.
  View::setFrame(frame);
  updateView(changed);
}

void VVAdVideoView::setBounds(const Rect& bounds) {
  const bool changed = bounds != View::bounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  updateView(changed);
}

void VVAdVideoView::setTapEnabled(bool enabled) {
  tapEnabled_ = enabled;
  enabled ? addGestureRecognizers() : removeGestureRecognizers();
}

void VVAdVideoView::setScrubberEnabled(bool enabled) {
  const bool changed = enabled != scrubberEnabled_;
  scrubberEnabled_ = enabled;
  if (changed) updateView(true);
}

void VVAdVideoView::addGestureRecognizers() {
  // The pointer also serves as the installed flag, so enabling taps twice adds one recogniser.
  if (tapGestureRecognizer_) return;
  std::weak_ptr<VVAdVideoView> weak = self();
  tapGestureRecognizer_ = std::make_shared<platform::ui::TapGestureRecognizer>(
      [weak](platform::ui::GestureRecognizer&) {
        if (auto view = weak.lock()) view->tap();
      });
  tapGestureRecognizer_->setNumberOfTapsRequired(1);
  addGestureRecognizer(tapGestureRecognizer_);
}

void VVAdVideoView::removeGestureRecognizers() {
  if (!tapGestureRecognizer_) return;
  removeGestureRecognizer(tapGestureRecognizer_);
  tapGestureRecognizer_.reset();
}

// --- Loading -------------------------------------------------------------------------------

std::optional<std::string> VVAdVideoView::videoFilePath() const {
  return videoFile_ ? videoFile_->get() : std::nullopt;
}

void VVAdVideoView::playMovieWithURL(const platform::URL& url, Check playCheck, Check skipCheck,
                                     FailureBlock failure) {
  url_ = url;
  // The tokens belong to the current player, so they must be given back before setPlayer()
  // replaces it below.
  removeAllTimingObservers();
  playButton_->setHighlighted(false);
  // Otherwise a late status change of the old item could set up the view with the previous load's
  // blocks.
  if (auto old = playerItem_.lock()) old->removeStatusObserver(statusToken_);
  // From here a failure notification about the old item finds no block to call.
  failureBlock_ = nullptr;

  // The file of the previous load goes once its fetch (if any) has let go of it.
  auto file = std::make_shared<VideoFile>();
  videoFile_ = file;
  // The loader must not keep the file alive: after a newer load has replaced videoFile_, lock()
  // gives null and the fetched copy is dropped.
  std::weak_ptr<VideoFile> weakFile = file;
  auto item = PlayerItem::playerItemWithURL(
      url, adVideoLoader([weakFile](std::string path) {
        auto f = weakFile.lock();
        if (f) f->set(std::move(path));
        return f != nullptr;  // a load replaced while fetching plays nothing
      }));
  playerItem_ = item;
  // Observed before the player is made, so the mix is in place when the player starts decoding.
  std::weak_ptr<VVAdVideoView> weak = self();
  // The item stores this observer, so holding the item strongly in it would be a cycle.
  std::weak_ptr<PlayerItem> weakItem = item;
  // Copied now, so a volume set later applies from the next load.
  const float volume = volume_;
  statusToken_ = item->addStatusObserver([weak, weakItem, volume, playCheck, skipCheck, failure] {
    auto view = weak.lock();
    auto loaded = weakItem.lock();
    // Unknown means still loading, so the observer stays and waits for the next change.
    if (!view || !loaded || loaded->status() == PlayerItemStatus::Unknown) return;
    if (loaded->status() == PlayerItemStatus::ReadyToPlay) {
      // The mix sets the volume of each audio track from the start. A failed item skips this and
      // goes straight to durationLoaded(), which reports the failure.
      auto mix = std::make_shared<platform::media::AudioMix>();
      for (const auto& track :
           loaded->asset()->tracksWithMediaType(platform::media::MediaType::Audio)) {
        platform::media::AudioMixInputParameters parameters(track.trackID);
        parameters.setVolume(volume, Time::zero());
        mix->inputParameters.push_back(std::move(parameters));
      }
      loaded->setAudioMix(mix);
    }
    view->durationLoaded(loaded, playCheck, skipCheck, failure);
  });
  auto player = Player::playerWithPlayerItem(item);
  // The player merely pauses at its end; rewinding is the work of checkIfVideoEnded().
  player->setActionAtItemEnd(platform::media::PlayerActionAtItemEnd::Pause);
  videoView_->setPlayer(player);
}

void VVAdVideoView::durationLoaded(const std::shared_ptr<PlayerItem>& item, Check playCheck,
                                   Check skipCheck, FailureBlock failure) {
  // Makes the setup run once per load. The blocks are taken by value because removing the observer
  // may destroy the closure that held them.
  item->removeStatusObserver(statusToken_);
  const Time length = item->duration();
  const float seconds = static_cast<float>(length.seconds());
  // The negated comparison also rejects NaN. The failure block is called directly here and never
  // stored, so no later notification can call it again.
  if (item->status() != PlayerItemStatus::ReadyToPlay || !length.isNumeric() || !(seconds > 0)) {
    // Nothing can be shown of a video whose length is unknown.
    if (failure) failure();
    return;
  }
  // Must come before updateView(), which gives the scrubber a frame only when its playable
  // duration is positive.
  videoScrubber_->setPlayableDuration(seconds, true);
  duration_ = seconds;
  updateView(true);
  std::weak_ptr<VVAdVideoView> weak = self();
  addTimingObserver([weak](Time t) {
    if (auto view = weak.lock()) view->progress(t);
  });
  failureBlock_ = std::move(failure);
  // The block is stored first, because the notification handler does nothing without one.
  setupNotifications();
  // Registered before the move below: a moved-from block might be empty, and addTimingObserver()
  // drops empty blocks.
  addTimingObserver(playCheck);
  playCheck_ = std::move(playCheck);
  skipCheck_ = std::move(skipCheck);
  // Lets autoplay start the new video even if the previous one was already shown.
  videoShownToUser_ = false;
  // The old validator is stopped before it is replaced, so two checks do not run for one view.
  if (viewabilityValidator_) viewabilityValidator_->stopViewabilityCheck();
  viewabilityValidator_ = VVAdViewabilityValidator::initWithView(self(), 50, true);
  // The aliasing constructor gives a pointer to the delegate base that shares ownership with the
  // view's own shared_ptr.
  viewabilityValidator_->setDelegate(
      std::shared_ptr<VVAdViewabilityValidatorDelegate>(self(), this));
  viewabilityValidator_->scheduleViewabilityCheck(0.25);
  // Sent last, so the delegate finds the duration, layout and observers in place.
  if (auto d = delegate()) d->videoViewDidLoad(*this);
}

void VVAdVideoView::setupNotifications() {
  // Clears the previous load's handlers, so reloading does not add them up.
  VVNotificationCenter::removeAllObserversForObject(this);
  auto centre = VVNotificationCenter::notificationCenterForObject(self());
  std::weak_ptr<VVAdVideoView> weak = self();
  auto handler = [weak](const platform::Notification&) {
    auto view = weak.lock();
    if (!view || !view->failureBlock_) return;
    // Moved out and cleared before the call, so a second notification finds nothing to run. It
    // also lets the block start a new load without that load's state being wiped afterwards; the
    // explicit null is needed because a moved-from std::function has an unspecified value.
    auto failure = std::move(view->failureBlock_);
    view->failureBlock_ = nullptr;
    failure();
  };
  const void* item = playerItem_.lock().get();
  for (const char* name : {platform::media::kPlayerItemFailedToPlayToEndTimeNotification,
                           platform::media::kPlayerItemPlaybackStalledNotification,
                           platform::media::kPlayerItemNewErrorLogEntryNotification}) {
    centre->addNotificationWithName(name, item, handler);
  }
}

void VVAdVideoView::addTimingObserver(Check block) {
  auto& p = videoView_->player();
  if (!block || !p) return;
  // Fires every 1/4 second of playback; the token is kept because removal needs it.
  timingObservers_.push_back(p->addPeriodicTimeObserver(Time::make(1, 4), std::move(block)));
}

void VVAdVideoView::removeAllTimingObservers() {
  if (auto& p = videoView_->player()) {
    for (int token : timingObservers_) p->removeTimeObserver(token);
  }
  timingObservers_.clear();
}

void VVAdVideoView::progress(Time t) {
  const float secs = static_cast<float>(t.seconds());
  const float remaining = duration_ - secs;
  // The remaining seconds are formatted as a time of day: at 30 s of a 90 s video, 60 remain and
  // the label reads "1:00".
  timeRemainingLabel_->setText(
      remainingTimeLabelFromDate(platform::Date::fromReference(remaining), duration_));
  // During a scrub the player jumps to the dragged position; recording it would let a drag to the
  // end rewind the video under the finger.
  if (!isBeingScrubbed_) currentTime_ = t;
  checkIfVideoEnded();
  // The maximum is set first, since the bars are shares of it.
  videoScrubber_->setMaximumValue(duration_);
  // The whole file is fetched before it plays, so all of it counts as loaded.
  videoScrubber_->setPlayableDuration(duration_);
  videoScrubber_->setValue(secs, true);
}

platform::DateFormatter& VVAdVideoView::dateFormatter() {
  static platform::DateFormatter* formatter = [] {
    auto* f = new platform::DateFormatter();
    f->setTimeStyle(platform::DateFormatterStyle::Short);
    f->setDateStyle(platform::DateFormatterStyle::None);
    // A local zone would add its offset to the time shown; one with a half-hour offset would add
    // 30 minutes.
    f->setTimeZone(platform::TimeZone::forSecondsFromGMT(0));
    return f;
  }();
  return *formatter;
}

std::string VVAdVideoView::remainingTimeLabelFromDate(platform::Date date, double duration) {
  auto& formatter = dateFormatter();
  // Chosen by the whole length, not by what remains, so the label keeps its form while counting
  // down: 65 s left of a 700 s video reads "01:05". It is set at every call because all video
  // views share the formatter.
  formatter.setDateFormat(duration >= 3600.0 ? "H:mm:ss" : duration >= 600.0 ? "mm:ss" : "m:ss");
  return formatter.stringFromDate(date);
}

void VVAdVideoView::checkIfVideoEnded() {
  const double played = currentTime_.seconds();
  // Converting NaN or infinity to an integer is undefined, so such times are left out.
  if (!std::isfinite(played)) return;
  // Both sides drop their fraction, as a periodic tick seldom hits the exact end: a 30.4 s video
  // ends at the first tick from 30.0 s, but not at 29.75 s.
  if (static_cast<long long>(played) >= static_cast<long long>(duration_)) {
    if (auto& p = videoView_->player()) p->seekToTime(Time::zero());
    stop();
  }
}

// --- Playing -------------------------------------------------------------------------------

void VVAdVideoView::postHighlight(bool highlighted) {
  // Runs on a later turn of the main queue, after the touch event that may have led here has been
  // handled. The highlighted look stands for a paused video.
  std::weak_ptr<VVAdVideoPlayButton> button = playButton_;
  platform::DispatchQueue::main()->async([button, highlighted] {
    if (auto b = button.lock()) b->setHighlighted(highlighted);
  });
}

void VVAdVideoView::start() {
  // A video left at its end is rewound first. That path also calls stop(), so the highlight, play
  // and fade below must follow it to have the last word.
  checkIfVideoEnded();
  postHighlight(false);
  if (auto& p = videoView_->player()) p->play();
  VVAdUtility::animateWithFadeOut({gradientView_}, nullptr);
}

void VVAdVideoView::stop() {
  postHighlight(true);
  if (auto& p = videoView_->player()) p->pause();
  VVAdUtility::animateWithFadeIn({gradientView_}, nullptr);
}

bool VVAdVideoView::isPlaying() const {
  const auto& p = videoView_->player();
  // A player that has an error does not count as playing, whatever its rate.
  return p && p->rate() > 0 && !p->error();
}

void VVAdVideoView::startStopAction() { isPlaying() ? stop() : start(); }

bool VVAdVideoView::viewDidAppearOnScreen() {
  // The flag limits autoplay to one start per showing, so repeated visibility checks do not undo a
  // pause made by the user.
  if (!videoShownToUser_ && autoplayEnabled_) {
    start();
    videoShownToUser_ = true;
  }
  return false;
}

bool VVAdVideoView::viewNotVisibleOnScreen() {
  // The flag is reset only if the video was playing, so one that the user had paused stays paused
  // when it comes back on screen.
  if (isPlaying()) {
    stop();
    videoShownToUser_ = false;
  }
  return false;
}

// --- Full screen and scrubbing -------------------------------------------------------------

void VVAdVideoView::tap() {
  auto controller = std::make_shared<VVAdFullscreenVideoController>();
  controller->setDelegate(std::shared_ptr<VVAdFullscreenVideoControllerDelegate>(self(), this));
  auto d = delegate();
  if (d) {
    if (auto text = d->videoViewCallToActionText(*this)) controller->setCallToAction(*text);
  }
  std::weak_ptr<VVAdVideoView> weak = self();
  controller->setCallToActionBlock([weak](VVAdFullscreenVideoController&,
                                          platform::ui::Button& button,
                                          const VVAdTouchEvent& event) {
    auto view = weak.lock();
    if (!view) return;
    // Looked up when the button is tapped, so a delegate that has gone by then is skipped.
    if (auto delegate = view->delegate())
      delegate->videoViewDidTapCallToAction(*view, button, event);
  });
  auto presenter = VVAdUtility::viewControllerFromView(this);
  // With no view controller to present from, the tap has no effect and the new controller is
  // released.
  if (!presenter) return;
  std::weak_ptr<VVAdFullscreenVideoController> weakController = controller;
  const auto url = url_;
  // Loading begins once the presentation has finished, from a copy of the URL; without a URL
  // nothing is loaded.
  presenter->presentViewController(controller, true, [weakController, url] {
    auto c = weakController.lock();
    if (c && url) c->playMovieWithURL(*url);
  });
}

void VVAdVideoView::videoScrubberStartScrub() {
  // Touch down and every value change come here. Only the first may record whether the video was
  // playing, because later ones would see the pause made by the scrub itself.
  if (isBeingScrubbed_) return;
  isBeingScrubbed_ = true;
  playingBeforeScrubbed_ = isPlaying();
  stop();
}

void VVAdVideoView::videoScrubberChanged() {
  // Also called here, so a value change that comes without a touch down still pauses the video
  // first.
  videoScrubberStartScrub();
  // A timescale of 1 makes every seek target a whole second.
  const Time target = Time::makeWithSeconds(videoScrubber_->value(), 1);
  if (skipCheck_) skipCheck_(target);
  if (auto& p = videoView_->player()) p->seekToTime(target);
}

void VVAdVideoView::videoScrubberTouchComplete() {
  // Cleared before playback resumes, so the next progress() records the time again. A video that
  // was paused before the scrub stays paused.
  isBeingScrubbed_ = false;
  if (playingBeforeScrubbed_) start();
}

void VVAdVideoView::videoControllerPeriodicTimerTriggered(VVAdFullscreenVideoController&,
                                                          Time time) {
  // Playback in the full-screen player is reported to the same check as playback in this view.
  if (playCheck_) playCheck_(time);
}

void VVAdVideoView::videoControllerSeekToTime(VVAdFullscreenVideoController& controller,
                                              Time time) {
  if (skipCheck_) skipCheck_(time - controller.currentTime());
}
