#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaSource.h"
#include "platform/media/Time.h"

namespace platform::media {

enum class MediaType { Audio, Video };

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A piece of a track's timeline: the source stream's media from sourceRange, placed at
// targetStart. A segment without a source is an empty edit (silence or no picture).
struct TrackSegment {
  std::shared_ptr<const MediaSource> source;
  int streamIndex = -1;
  TimeRange sourceRange;
  Time targetStart = Time::zero();
};

// One track of an asset. For audio the natural time scale is the sample rate.
struct AssetTrack {
  std::int32_t trackID = 0;
  MediaType mediaType = MediaType::Audio;
  std::int32_t naturalTimeScale = 600;
  TimeRange timeRange;
  std::string codec;  // the codec's short name ("aac", "mp3", "h264", "gif", ...)
  // Audio.
  int sampleRate = 0;
  int channelCount = 0;
  // Video.
  PixelSize naturalSize;
  float nominalFrameRate = 0;
  // The turn the picture is displayed with, in degrees clockwise (0, 90, 180 or -90), as the
  // angle atan2(b, a) of the platform's preferred transform.
  double preferredRotation = 0;
  // The timeline of the track: one segment for a file's track, any number in a composition.
  std::vector<TrackSegment> segments;
};

// The common metadata of an asset (song name, artist, album and cover art).
struct AssetMetadata {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<Data> artwork;  // encoded picture bytes (PNG or JPEG)
};

// A piece of timed media: a file or bytes (probed by content, never by file name) or a
// composition of other assets' tracks. A file that cannot be read still makes an asset: it has no
// tracks and loadError() says why. Immutable once made, except compositions while being built;
// safe to read from several threads.
class Asset {
 public:
  virtual ~Asset() = default;

  // Probes the file now (headers only; nothing is decoded). Never null.
  static std::shared_ptr<Asset> assetWithURL(const std::string& path);
  static std::shared_ptr<Asset> assetWithData(Data data);
  // Probes on a global queue and hands the asset to the completion on `queue`.
  static void loadAsynchronously(std::string path,
                                 std::function<void(std::shared_ptr<Asset>)> completion,
                                 QueuePtr queue);

  // The file path (empty for data and compositions).
  const std::string& url() const { return url_; }
  const std::vector<AssetTrack>& tracks() const { return tracks_; }
  std::vector<AssetTrack> tracksWithMediaType(MediaType type) const;
  const AssetTrack* trackWithID(std::int32_t trackID) const;
  // The length of the longest track; for a file whose first track is audio, value counts sample
  // frames and timescale is the sample rate.
  virtual Time duration() const { return duration_; }
  const AssetMetadata& metadata() const { return metadata_; }
  // Why the asset could not be read (missing file, not media); nullopt when it could.
  const OptionalError& loadError() const { return loadError_; }
  bool isReadable() const { return !loadError_ && !tracks_.empty(); }

 protected:
  Asset() = default;
  std::string url_;
  std::vector<AssetTrack> tracks_;
  Time duration_ = Time::zero();
  AssetMetadata metadata_;
  OptionalError loadError_;

 private:
  void load(std::shared_ptr<const MediaSource> source);
};

}  // namespace platform::media
