#pragma once

#include <memory>
#include <string>

#include "app/editor/ZVReencodeExportSession.h"
#include "platform/foundation/Result.h"
#include "platform/media/Composition.h"

// A video tone: a clip's video looped under a ringtone's audio, re-encoded small for sharing.
class VideoTone {
 public:
  // Composition times are made at this time scale.
  static constexpr std::int32_t kTimeScale = 600;

  // The audio's first audio track at 0, and the video's first video track inserted again and
  // again until it reaches the audio's end (the last copy cut short). Fails when the audio has
  // no audio track, the video no video track or no length, or an insertion fails.
  static platform::Result<std::shared_ptr<platform::media::Composition>> compositionFromAudioAsset(
      const platform::media::Asset& audio, const platform::media::Asset& video);

  // H.264 200 x 200 at 200 kbit/s, high profile.
  static platform::media::VideoSettings videoSettings();
  // AAC stereo 44.1 kHz.
  static platform::media::AudioSettings audioSettings();

  // A session that writes the composition as an MPEG-4 file at outputPath with the settings
  // above; start it with exportAsynchronouslyWithCompletionHandler.
  static std::shared_ptr<ZVReencodeExportSession> exportSession(
      std::shared_ptr<const platform::media::Asset> composition, std::string outputPath);
};
