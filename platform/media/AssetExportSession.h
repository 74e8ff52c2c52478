#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/MediaWriter.h"

namespace platform::media {

// The platform's export-session statuses.
enum class ExportStatus : int {
  Unknown = 0,
  Waiting = 1,
  Exporting = 2,
  Completed = 3,
  Failed = 4,
  Cancelled = 5,
};

// AAC audio in an MPEG-4 audio file (brand M4A), the ringtone format.
inline constexpr const char* kExportPresetM4A = "M4A";

// Exports a time range of an asset's audio to a new AAC file, with the volume of an audio mix
// and the given title, artist, album and cover art written into the file. The work runs on a
// global queue; the handler runs once on the queue given (a global queue when none) after the
// export completed, failed or was cancelled. A failed or cancelled export leaves no file.
class AssetExportSession : public std::enable_shared_from_this<AssetExportSession> {
 public:
  // Null when the preset is unknown or the asset has no audio track.
  static std::shared_ptr<AssetExportSession> make(std::shared_ptr<const Asset> asset,
                                                  const std::string& presetName);

  const std::shared_ptr<const Asset>& asset() const { return asset_; }
  void setOutputURL(std::string path) { outputURL_ = std::move(path); }
  const std::string& outputURL() const { return outputURL_; }
  void setOutputFileType(FileType type) { fileType_ = type; }
  FileType outputFileType() const { return fileType_; }
  // The part of the asset to export, in its time; all of it by default.
  void setTimeRange(TimeRange range) { timeRange_ = range; }
  const TimeRange& timeRange() const { return timeRange_; }
  void setAudioMix(std::shared_ptr<const AudioMix> mix) { audioMix_ = std::move(mix); }
  void setMetadata(AssetMetadata metadata) { metadata_ = std::move(metadata); }
  const AssetMetadata& metadata() const { return metadata_; }

  // Starts the export. A session exports once: the handler of a later call runs when that
  // export has ended.
  void exportAsynchronously(Completion<> handler, QueuePtr handlerQueue = nullptr);
  // Stops a waiting or running export: status Cancelled, the partial file removed. Any thread.
  void cancelExport();

  ExportStatus status() const { return status_.load(); }
  // Share of the range written, 0 to 1.
  float progress() const { return progress_.load(); }
  OptionalError error() const;

 private:
  AssetExportSession() = default;
  void run();
  void finish(ExportStatus status, OptionalError error);

  std::shared_ptr<const Asset> asset_;
  std::string outputURL_;
  FileType fileType_ = FileType::M4A;
  TimeRange timeRange_ = TimeRange::all();
  std::shared_ptr<const AudioMix> audioMix_;
  AssetMetadata metadata_;

  std::atomic<ExportStatus> status_{ExportStatus::Unknown};
  std::atomic<float> progress_{0};
  std::atomic<bool> cancelled_{false};
  // Guards error_, handlers_ and ended_.
  mutable std::mutex mutex_;
  OptionalError error_;
  std::vector<std::pair<Completion<>, QueuePtr>> handlers_;
  bool ended_ = false;
};

}  // namespace platform::media
