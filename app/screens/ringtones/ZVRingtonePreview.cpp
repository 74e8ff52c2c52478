/*
 * Plays, pauses and resumes one ringtone at a time on the service's player. A tap enters at play,
 * which toggles the current ringtone or replaces it, then goes through startRingtonePlaying to
 * playRingtone, at once or after the file has been prepared. The player's callbacks read current_
 * and its isPlaying flag when they run, so they follow the latest tap and not the one that created
 * them.
 */
#include "app/screens/ringtones/ZVRingtonePreview.h"

#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVViewAdditions.h"
#include "app/services/ZVRingtoneEntityService.h"

ZVRingtonePreview::ZVRingtonePreview(std::shared_ptr<ZVRingtoneEntityService> service,
                                     std::function<void()> reloadPlayingCell)
    : service_(std::move(service)), reloadPlayingCell_(std::move(reloadPlayingCell)) {}

void ZVRingtonePreview::play(const ZVZorvikRingtonePtr& ringtone,
                             const std::function<void()>& switched) {
  if (!ringtone || ringtone->downloadingInProcess()) return;
  if (ringtone == current_) {
    current_->isPlaying() ? pauseRingtone() : resumePlayingRingtone();
    return;
  }
  if (current_) {
    if (current_->isPlaying()) pauseRingtone();
    current_->setPlaybackPersents(0);
  }
  // Runs while current_ is still the old ringtone, already paused and at 0, so a table redrawn
  // here shows that row at rest.
  if (switched) switched();
  current_ = ringtone;
  startRingtonePlaying();
}

void ZVRingtonePreview::startRingtonePlaying() {
  if (!current_) return;
  current_->setIsPlaying(true);
  reloadPlayingCell_();
  if (service_->isRingtoneReadyForPlaying(current_)) return playRingtone();
  std::weak_ptr<ZVRingtonePreview> weak = weak_from_this();
  service_->prepareRingtoneForPlaying(
      current_, [weak](const ZVZorvikRingtonePtr& ringtone, const platform::OptionalError& error) {
        auto self = weak.lock();
        // Preparation may end after another tap: if A is being fetched and B is tapped, A's result
        // no longer equals current_ and is dropped.
        if (self && !error && ringtone && ringtone == self->current_) self->playRingtone();
      });
}

void ZVRingtonePreview::playRingtone() {
  if (!current_) return;
  std::weak_ptr<ZVRingtonePreview> weak = weak_from_this();
  std::weak_ptr<ZVRingtoneEntityService> weakService = service_;
  service_->setRingtoneForPlayer(
      current_,
      [weak, weakService](float progress) {
        auto self = weak.lock();
        auto service = weakService.lock();
        if (!self || !service) return;
        if (self->current_ && self->current_->isPlaying()) {
          self->current_->setPlaybackPersents(progress);
          self->reloadPlayingCell_();
        } else {
          service->stopPlayer();
        }
      },
      [weak, weakService](std::uint64_t state) {
        auto self = weak.lock();
        auto service = weakService.lock();
        if (!self || !service || state != ZVPlayer::kReady) return;
        // A pause made while the player was loading has cleared the flag, so readiness then stops
        // the player.
        self->current_ && self->current_->isPlaying() ? service->playPlayer()
                                                      : service->stopPlayer();
      },
      [weakService](const platform::Error&) {
        if (auto service = weakService.lock()) service->stopPlayer();
        showAlertWithTitle(ringtone_style::localized("Opps"),
                           ringtone_style::localized("Can'tPlay"));
      });
}

void ZVRingtonePreview::resumePlayingRingtone() {
  if (!current_) return;
  current_->setIsPlaying(true);
  reloadPlayingCell_();
  service_->playPlayer();
}

void ZVRingtonePreview::pauseRingtone() {
  if (!current_) return;
  current_->setIsPlaying(false);
  service_->pausePlayer();
  reloadPlayingCell_();
}

void ZVRingtonePreview::stopPlayingRingtone() {
  // Pausing comes first because pauseRingtone does nothing once current_ is null.
  pauseRingtone();
  current_.reset();
}
