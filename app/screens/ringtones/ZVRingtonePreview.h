#pragma once

#include <functional>
#include <memory>

#include "app/model/ZVZorvikRingtone.h"

class ZVRingtoneEntityService;

// The preview of a list screen through the ringtone service's player. At most one ringtone is
// current; its isPlaying is true from the moment playback is asked for (before its file is ready)
// until it is paused, and the player is started or stopped according to that flag once the file
// is prepared, so a pause during the fetch wins. Each change redraws the current ringtone's row
// through reloadPlayingCell. Main thread only; make it with std::make_shared (the player's blocks
// hold it weakly).
class ZVRingtonePreview : public std::enable_shared_from_this<ZVRingtonePreview> {
 public:
  ZVRingtonePreview(std::shared_ptr<ZVRingtoneEntityService> service,
                    std::function<void()> reloadPlayingCell);

  const ZVZorvikRingtonePtr& currentPlayingRingtone() const { return current_; }

  // A tap on a row's play button: nothing while the ringtone downloads; the current one pauses or
  // resumes; another one pauses the current one (its progress back to 0), calls `switched`, and
  // starts.
  void play(const ZVZorvikRingtonePtr& ringtone, const std::function<void()>& switched = nullptr);

  void startRingtonePlaying();
  void playRingtone();
  void resumePlayingRingtone();
  void pauseRingtone();
  // Pauses, then forgets the current ringtone (the player keeps its sound).
  void stopPlayingRingtone();

 private:
  std::shared_ptr<ZVRingtoneEntityService> service_;
  std::function<void()> reloadPlayingCell_;
  ZVZorvikRingtonePtr current_;
};
