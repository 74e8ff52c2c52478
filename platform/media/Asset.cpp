/*
 * Opens a file or a block of bytes through FFmpeg and fills an Asset with tracks, tags, cover art
 * and a duration, or with a load error. The factories wrap their input in a MediaSource and run
 * load() before they return, so callers receive the asset already filled. The helpers above load()
 * turn FFmpeg's dictionary entries and time bases into optional strings and Time values. Each
 * track keeps the source and a stream index, not the opened input, so its media can be found again
 * later.
 */
#include "platform/media/Asset.h"

#include <algorithm>

#include "platform/media/FFmpegLibrary.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"

namespace platform::media {

using namespace detail;

namespace {

// The lookup uses no flags, so FFmpeg matches the key without regard to case. A missing tag and an
// empty one both give nullopt, and the value is copied because the dictionary owns its string.
std::optional<std::string> tag(AVDictionary* dictionary, const char* key) {
  AVDictionaryEntry* entry = ffmpeg().av_dict_get(dictionary, key, nullptr, 0);
  if (!entry || !entry->value || !*entry->value) return std::nullopt;
  return std::string(entry->value);
}

// Rescales a count of base units to the given scale: 180000 in units of 1/90000 s at scale 600
// becomes 1200/600, two seconds. FFmpeg's marker for an unknown time has to be caught first, as it
// would otherwise be rescaled like a real number.
Time toTime(std::int64_t value, AVRational base, std::int32_t scale) {
  if (value == AV_NOPTS_VALUE) return Time::zero();
  return Time::make(ffmpeg().av_rescale_q(value, base, AVRational{1, scale}), scale);
}

// The stream's length: its own duration when the container gives one, else the container's.
Time streamDuration(AVFormatContext* format, AVStream* stream, std::int32_t scale) {
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    std::int64_t start =
        stream->start_time == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(0, stream->start_time);
    return toTime(std::max<std::int64_t>(0, stream->duration - start), stream->time_base, scale);
  }
  // The container's duration counts in AV_TIME_BASE units (microseconds), not in the stream's time
  // base: 2500000 at scale 600 gives 1500/600.
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    return toTime(format->duration, AVRational{1, AV_TIME_BASE}, scale);
  }
  return Time::make(0, scale);
}

}  // namespace

std::shared_ptr<Asset> Asset::assetWithURL(const std::string& path) {
  // The constructor is protected, which std::make_shared could not reach, so the object is created
  // with new here.
  std::shared_ptr<Asset> asset(new Asset());
  asset->url_ = path;
  asset->load(MediaSource::file(path));
  return asset;
}

std::shared_ptr<Asset> Asset::assetWithData(Data data) {
  std::shared_ptr<Asset> asset(new Asset());
  asset->load(MediaSource::memory(std::move(data)));
  return asset;
}

void Asset::loadAsynchronously(std::string path,
                               std::function<void(std::shared_ptr<Asset>)> completion,
                               QueuePtr queue) {
  // A file that fails to open still reaches the completion, as an asset with loadError() set. The
  // queue is used without a check, so it must not be null.
  dispatchGlobal(
      [path = std::move(path), completion = std::move(completion), queue = std::move(queue)] {
        std::shared_ptr<Asset> asset = assetWithURL(path);
        queue->async([completion, asset] { completion(asset); });
      });
}

void Asset::load(std::shared_ptr<const MediaSource> source) {
  auto opened = InputFile::open(source);
  if (!opened) {
    loadError_ = opened.error();
    return;
  }
  AVFormatContext* format = opened.value()->format();
  metadata_.title = tag(format->metadata, "title");
  metadata_.artist = tag(format->metadata, "artist");
  metadata_.album = tag(format->metadata, "album");

  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    AVCodecParameters* par = stream->codecpar;
    // Cover art appears in FFmpeg as a video stream. It is taken out before the video test below,
    // or a song with a cover would gain a video track; the first picture that has bytes becomes
    // the artwork.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      if (!metadata_.artwork && stream->attached_pic.size > 0) {
        metadata_.artwork = Data(stream->attached_pic.data, stream->attached_pic.size);
      }
      continue;
    }
    AssetTrack track;
    // The rate must be above zero because it becomes the track's time scale, which later times are
    // divided by.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
      track.mediaType = MediaType::Audio;
      track.naturalTimeScale = par->sample_rate;
      track.sampleRate = par->sample_rate;
      track.channelCount = par->ch_layout.nb_channels;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0) {
      track.mediaType = MediaType::Video;
      track.naturalTimeScale = 600;
      track.naturalSize = {par->width, par->height};
      // The base rate can be a mere timestamp tick rate, so one above 240 gives way to the
      // average: with 90000/1 and an average of 30000/1001 the track gets about 29.97. If neither
      // is usable, the nominal rate stays 0.
      AVRational rate = stream->r_frame_rate.num > 0 && av_q2d(stream->r_frame_rate) <= 240
                            ? stream->r_frame_rate
                            : stream->avg_frame_rate;
      if (rate.num > 0 && rate.den > 0) track.nominalFrameRate = static_cast<float>(av_q2d(rate));
      if (const std::uint8_t* matrix =
              ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        double counterClockwise =
            ffmpeg().av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        // Only NaN differs from itself; FFmpeg returns it for a matrix without a usable rotation,
        // and the track then keeps 0. The sign is flipped because FFmpeg counts counterclockwise,
        // so -90 becomes 90. Zero is handled apart to avoid storing -0.0.
        if (counterClockwise == counterClockwise)
          track.preferredRotation = counterClockwise == 0 ? 0 : -counterClockwise;
      }
    } else {
      continue;
    }
    // IDs count accepted tracks from 1, while the segment stores the container's own index. If
    // streams 0 and 1 are skipped and stream 2 is audio, the track has ID 1 and stream index 2.
    track.trackID = static_cast<std::int32_t>(tracks_.size() + 1);
    track.codec = ffmpeg().avcodec_get_name(par->codec_id);
    Time length = streamDuration(format, stream, track.naturalTimeScale);
    track.timeRange = TimeRange{Time::make(0, track.naturalTimeScale), length};
    track.segments.push_back(TrackSegment{source, static_cast<int>(i), track.timeRange,
                                          Time::make(0, track.naturalTimeScale)});
    tracks_.push_back(std::move(track));
  }
  if (tracks_.empty()) {
    loadError_ = mediaError(kMediaErrorFileFormatNotRecognized,
                            source->displayName() + " holds no audio or video");
    return;
  }
  // The first track's scale; a longer track of another scale sets the value in that scale.
  duration_ = tracks_.front().timeRange.duration;
  // With a first track of 132300/44100 (3 s) and a second of 1860/600 (3.1 s), the duration
  // becomes 136710/44100.
  for (const auto& track : tracks_) {
    if (track.timeRange.end() > duration_)
      duration_ = track.timeRange.end().convertScale(duration_.timescale);
  }
}

std::vector<AssetTrack> Asset::tracksWithMediaType(MediaType type) const {
  std::vector<AssetTrack> result;
  std::copy_if(tracks_.begin(), tracks_.end(), std::back_inserter(result),
               [&](const AssetTrack& t) { return t.mediaType == type; });
  return result;
}

// The pointer leads into tracks_, so it is valid only while the asset lives and its track list is
// unchanged. An unknown ID gives nullptr.
const AssetTrack* Asset::trackWithID(std::int32_t trackID) const {
  auto it = std::find_if(tracks_.begin(), tracks_.end(),
                         [&](const AssetTrack& t) { return t.trackID == trackID; });
  return it == tracks_.end() ? nullptr : &*it;
}

}  // namespace platform::media
