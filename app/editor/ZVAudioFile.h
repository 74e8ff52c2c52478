#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/app/Application.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Result.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Geometry.h"
#include "platform/media/Asset.h"
#include "platform/ui/Image.h"

namespace platform::ui {
class ImageView;
}

// The pictures of a song's waveform: the wide wave with its bars and centre line, kept on the
// canvas it was drawn on (encode it from there, or copy it out with image()), and the small grey
// overview. No canvas and an empty overview when nothing could be drawn.
struct WaveformImages {
  std::unique_ptr<platform::graphics::Context> wave;
  platform::graphics::Bitmap overview;
};

// A song of the library as the editor sees it: draws its waveform (30 s of song per screen
// width, three columns per point) and, at the same time, copies the song into the cache file
// "exportedAudio.m4a" that the editor plays and trims. Both jobs run on the global queue; the
// caller gets one answer on the main queue once both are over.
class ZVAudioFile : public std::enable_shared_from_this<ZVAudioFile> {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.Zorvik.ZVAudioFile";
  enum ErrorCode : std::int64_t {
    kErrorNoAudioTrack = 1,
    kErrorEmptySong = 2,
    kErrorReadFailed = 3,
    kErrorIncomplete = 4,
    kErrorStopped = 5,
    kErrorImportFailed = 6,
    kErrorImportTimedOut = 7,
  };
  static constexpr double kSecondsPerScreen = 30.0;
  static constexpr double kColumnsPerPoint = 3.0;
  static constexpr double kDefaultImportTimeout = 120.0;

  using WaveView = std::shared_ptr<platform::ui::ImageView>;
  // finished is true only when the waveform was drawn and the song copied; error says why not.
  using SuccessBlock = std::function<void(WaveView waveView, platform::ui::ImagePtr overview,
                                          bool finished, platform::OptionalError error)>;
  // A share in [0, 1], called on a background queue.
  using ProgressBlock = std::function<void(float)>;
  // Copies the song at source into destination and calls the completion once, on any thread.
  using Importer = std::function<void(const std::string& source, const std::string& destination,
                                      std::function<void(platform::OptionalError)> completion)>;

  // Probes the file at url now (headers only).
  static std::shared_ptr<ZVAudioFile> initWithURL(const std::string& url);
  // A song already probed.
  static std::shared_ptr<ZVAudioFile> initWithAsset(
      std::shared_ptr<const platform::media::Asset> asset);

  const std::shared_ptr<const platform::media::Asset>& asset() const { return asset_; }
  const std::string& url() const { return asset_->url(); }
  // Seconds.
  double duration() const { return asset_->duration().seconds(); }

  // The one entry point; call on the main thread. size is the visible area of the waveform;
  // durationPerScreen is not read (one screen always shows kSecondsPerScreen). The success block
  // runs at most once, on the main queue, after the copy has been written (or has given up) and
  // the drawing has ended; it is not called once isStopped is set.
  void getWaveFormForViewSize(platform::graphics::Size size, float durationPerScreen,
                              SuccessBlock success, ProgressBlock persents);

  // The size in points of the wave view for a visible area: as wide as the song at
  // kSecondsPerScreen per area width, half the area's height.
  platform::graphics::Size waveViewSize(platform::graphics::Size size) const;

  // Reads the samples and draws. size is the wave view's size in points, screenScale the pixels
  // per point; the wave is three columns a point, or fewer when that passes the maximum columns.
  // Synchronous; fails without images when the asset has no audio track, the song is empty, reading
  // fails, isStopped is set, or less than 99 % of the columns could be read. Without withOverview
  // the overview is left empty (for callers that only keep the wave).
  platform::Result<WaveformImages> renderPNGAudioWaveFormWithSize(platform::graphics::Size size,
                                                                  double screenScale,
                                                                  const ProgressBlock& persents,
                                                                  bool withOverview = true);

  // Draws count columns of averaged levels, imageHeight pixels high, at scale 1. minimum is not
  // read: the floor is WaveformColumns::kNoiseFloor. When every column lies at the floor the
  // wave is flat. Empty images when count or imageHeight is below one pixel; no overview without
  // withOverview.
  static WaveformImages plotLogGraph(const float* values, float maximum, float minimum,
                                     std::int32_t count, float imageHeight,
                                     bool withOverview = true);

  bool isStopped() const { return stopped_.load(); }
  // Set by the owner when the editor is left; the jobs give up.
  void setIsStopped(bool stopped) { stopped_ = stopped; }

  platform::BackgroundTaskIdentifier backgroundUpdateTask() const { return backgroundTask_; }
  void beginBackgroundUpdateTask();
  void endBackgroundUpdateTask();

  // The widest wave drawn, in columns (pixels): a song too long for three columns a point is
  // drawn whole with fewer. The canvas's own limit unless told.
  void setMaximumColumns(std::int32_t columns) { maximumColumns_ = columns; }

  // The copy step (AudioImporter by default) and how long to wait for it on the Clock.
  void setImporter(Importer importer) { importer_ = std::move(importer); }
  void setImportTimeout(double seconds) { importTimeout_ = seconds; }

 private:
  explicit ZVAudioFile(std::shared_ptr<const platform::media::Asset> asset)
      : asset_(std::move(asset)) {}
  platform::OptionalError importSong();

  std::shared_ptr<const platform::media::Asset> asset_;
  std::atomic<bool> stopped_{false};
  platform::BackgroundTaskIdentifier backgroundTask_ = platform::kBackgroundTaskInvalid;
  Importer importer_;
  double importTimeout_ = kDefaultImportTimeout;
  std::int32_t maximumColumns_ =
      static_cast<std::int32_t>(platform::Limits::current().pictures.canvasSide);
};
