/*
 * Lays one audio track and repeated copies of one video track into a new composition, and sets up
 * a session that re-encodes such a composition to MPEG-4. The two halves share no state: the
 * caller hands the composition from the first to the second, then starts the session itself. Times
 * placed on the video track are cut down to whole ticks of 1/600 s.
 */
#include "app/editor/VideoTone.h"

#include <cmath>

#include "platform/media/MediaError.h"

namespace media = platform::media;
using media::Time;

namespace {

// Seconds at the composition's time scale, in single precision and truncated as the app has
// always computed them.
Time compositionTime(double seconds) {
  // The cast drops the fraction: 2.5 s becomes 1500 ticks, while 0.001 s becomes 0 and counts as
  // no time at all.
  return Time::make(static_cast<std::int64_t>(static_cast<float>(seconds) * VideoTone::kTimeScale),
                    VideoTone::kTimeScale);
}

}  // namespace

platform::Result<std::shared_ptr<media::Composition>> VideoTone::compositionFromAudioAsset(
    const media::Asset& audio, const media::Asset& video) {
  auto audioTracks = audio.tracksWithMediaType(media::MediaType::Audio);
  if (audioTracks.empty()) {
    return media::mediaError(media::kMediaErrorNoSourceTrack, "The ringtone has no audio track");
  }
  auto videoTracks = video.tracksWithMediaType(media::MediaType::Video);
  if (videoTracks.empty()) {
    return media::mediaError(media::kMediaErrorNoSourceTrack, "The clip has no video track");
  }
  const media::AssetTrack& sound = audioTracks.front();
  const media::AssetTrack& picture = videoTracks.front();
  const double a = sound.timeRange.duration.seconds();
  const double v = picture.timeRange.duration.seconds();
  // Written as a negated comparison so that NaN fails too; a zero length would also ruin the
  // division a / v below.
  if (!(v > 0) || !std::isfinite(v)) {
    return media::mediaError(media::kMediaErrorInvalidSourceMedia, "The clip has no length");
  }

  auto composition = media::Composition::make();
  const auto audioID = composition->addMutableTrack(media::MediaType::Audio);
  if (auto error = composition->insertTimeRange(audioID, sound.timeRange, sound, Time::zero())) {
    return *error;
  }
  const auto videoID = composition->addMutableTrack(media::MediaType::Video);
  // Number of whole copies that fit. With a = 10 and v = 4 it is 2: copies 0 and 1 last 4 s each,
  // and copy 2 fills the remaining 2 s from 8 s on.
  const auto loops = static_cast<std::int64_t>(a / v);
  for (std::int64_t i = 0; i <= loops; ++i) {
    const double length = i < loops ? v : a - static_cast<double>(loops) * v;
    const Time duration = compositionTime(length);
    if (duration.value <= 0) break;  // the audio ends exactly at a loop's end
    const media::TimeRange source{picture.timeRange.start, duration};
    // The start is computed from i * v, not by adding up the truncated durations, so the lost
    // fractions do not pile up over many loops.
    if (auto error = composition->insertTimeRange(videoID, source, picture,
                                                  compositionTime(static_cast<double>(i) * v))) {
      return *error;
    }
  }
  return composition;
}

media::VideoSettings VideoTone::videoSettings() {
  media::VideoSettings settings;
  settings.width = 200;
  settings.height = 200;
  settings.averageBitRate = 200'000;
  settings.profile = "high";
  return settings;
}

media::AudioSettings VideoTone::audioSettings() {
  media::AudioSettings settings;
  settings.sampleRate = 44100;
  settings.channels = 2;
  return settings;
}

std::shared_ptr<ZVReencodeExportSession> VideoTone::exportSession(
    std::shared_ptr<const media::Asset> composition, std::string outputPath) {
  auto session = ZVReencodeExportSession::exportSessionWithAsset(std::move(composition));
  session->setOutputFileType(media::FileType::MPEG4);
  session->setOutputURL(std::move(outputPath));
  session->setVideoSettings(videoSettings());
  session->setAudioSettings(audioSettings());
  return session;
}
