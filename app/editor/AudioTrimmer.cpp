/*
 * Cuts a range out of a song as a tagged M4A ringtone, in two stages: an export into a hidden
 * temporary file, then a later decision, by file name, to keep or discard it. exportMediaItem
 * reserves a free name, writes the artwork and starts the session. When the session completes, the
 * reservation is replaced by the temporary file's path; otherwise the reservation and the files
 * are removed. keepExportedFile and discardExportedFile both take that entry out of the shared
 * map, so they belong after the handler has reported Completed, and only the first call for a name
 * finds anything.
 */
#include "app/editor/AudioTrimmer.h"

#include <map>
#include <mutex>

#include "app/model/AFileManager.h"
#include "app/model/FileUtilities.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/PartialFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/media/MediaError.h"

namespace media = platform::media;
using platform::Error;
using platform::OptionalError;

namespace {

constexpr const char* kUnknown = "Unknown";
// Bytes a ringtone's file name leaves free for the counter of a taken name (" 12345") and the
// artwork's ".png".
constexpr std::size_t kNameRoom = 10;

// The ringtone files of this process's exports, by their final path: the hidden temporary file
// of a finished export that waits to be kept, or "" while the export runs. Two exports in the
// same second get two names.
std::mutex& exportsMutex() {
  // Guards the exports.
  static std::mutex mutex;
  return mutex;
}
// Callers hold exportsMutex for as long as they use this reference or an iterator from it.
std::map<std::string, std::string>& exports() {
  static std::map<std::string, std::string> exports;
  return exports;
}

// A lookup that fails reads as free, so an error ends the search in reserveName instead of making
// it count on.
bool taken(const std::string& path) {
  auto found = platform::FileIO::exists(path);  // a link counts, dangling or not
  return found && *found;
}

// The first free name: "<stem>.m4r", else "<stem> 2.m4r", "<stem> 3.m4r", ...
std::string reserveName(const std::string& folder, const std::string& preferred) {
  // Drops the four characters of ".m4r", so the preferred name must end in it, as fileName's
  // result does.
  const std::string stem = preferred.substr(0, preferred.size() - 4);
  // Held from the search to the insertion; otherwise two callers could settle on the same free
  // name.
  std::lock_guard lock(exportsMutex());
  std::string name = preferred;
  for (int n = 2;; ++n) {
    // Both places are asked, because a running or waiting export has no file under its final name
    // yet. With "A.m4r" on disk and "A 2.m4r" in the map, the loop rejects both and stops at "A
    // 3.m4r".
    if (!exports().count(folder + "/" + name) && !taken(folder + "/" + name)) break;
    name = stem + " " + std::to_string(n) + ".m4r";
  }
  exports()[folder + "/" + name] = "";
  return name;
}

// The finished export at `path` (its temporary file) taken out of the exports; "" for none.
std::string takeExport(const std::string& path) {
  // Finding and erasing under one lock gives an entry to one caller only. The failure path of
  // exportMediaItem ignores the result and needs just the erase, which frees the reserved name.
  std::lock_guard lock(exportsMutex());
  auto found = exports().find(path);
  if (found == exports().end()) return "";
  // Moved out first, since erasing the entry destroys its string.
  std::string partial = std::move(found->second);
  exports().erase(found);
  return partial;
}

struct Artwork {
  std::optional<platform::Data> png;   // the cover-art tag
  std::optional<platform::Data> jpeg;  // the artwork file
};

// The item's artwork at 160 x 160 points of the device's screen.
Artwork renderArtwork(const std::optional<platform::Data>& encoded) {
  Artwork artwork;
  if (!encoded) return artwork;
  auto decoded = platform::graphics::ImageCodec::decode(*encoded);
  if (!decoded) {
    platform::Log::warning("Ringtone artwork cannot be read: " + decoded.error().toString());
    return artwork;
  }
  // At a screen scale of 2 this gives 160 x 2 = 320 pixels a side; a fraction is cut off.
  const int side = static_cast<int>(AudioTrimmer::kArtworkPoints *
                                    platform::DeviceFacts::shared().screen().scale);
  const auto bitmap = decoded.value().scaled(side, side);
  // Each encoding may fail by itself. Its field then stays empty and the ringtone is made without
  // that tag or file.
  if (auto png = platform::graphics::ImageCodec::encodePNG(bitmap)) artwork.png = png.value();
  if (auto jpeg = platform::graphics::ImageCodec::encodeJPEG(bitmap, 1.0)) {
    artwork.jpeg = jpeg.value();
  }
  return artwork;
}

// The path of the written file, or nothing when there is no picture, no folder or the write fails.
// None of these stops the export.
std::optional<std::string> writeArtwork(const std::string& fileName,
                                        const std::optional<platform::Data>& jpeg) {
  if (!jpeg) return std::nullopt;
  auto folder = AFileManager::artworksDirectoryPath();
  if (!folder) return std::nullopt;
  const std::string path = *folder + "/" + fileName + ".png";
  // Whole or not at all, and in place of a link there rather than through it.
  if (auto error = platform::FileIO::writeAtomically(path, *jpeg)) {
    platform::Log::warning("Ringtone artwork could not be written: " + error->toString());
    return std::nullopt;
  }
  return path;
}

// The result is dropped because callers are cleaning up, have their own outcome to report, and the
// file may never have been created.
void removeQuietly(const std::string& path) { (void)platform::FileIO::remove(path); }

}  // namespace

std::string AudioTrimmer::cleanName(const std::string& artist, const std::string& title) {
  std::string name =
      (artist.empty() ? kUnknown : artist) + " - " + (title.empty() ? kUnknown : title);
  std::erase_if(name, [](char c) {
    return c == ':' || c == '\\' || c == '/' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
  });
  return name;
}

std::string AudioTrimmer::fileName(const std::string& artist, const std::string& title,
                                   platform::Date date) {
  platform::DateFormatter formatter;
  // The calendar year: "YYYY" would give the week-based year, a year off around New Year.
  formatter.setDateFormat("dd MMMM yyyy HH-mm-ss");
  // Date and extension are passed apart from the name, so a long name loses its own end and never
  // the date.
  return platform::Sandbox::boundedFileName(cleanName(artist, title),
                                            " " + formatter.stringFromDate(date) + ".m4r",
                                            platform::Sandbox::kMaxFileNameBytes - kNameRoom);
}

media::AudioMix AudioTrimmer::fadeMix(std::int32_t trackID, const media::TimeRange& range,
                                      bool fadeIn, bool fadeOut) {
  media::AudioMixInputParameters parameters(trackID);
  // This level holds until the first ramp: with fadeIn the song is silent up to the start of the
  // range.
  parameters.setVolume(fadeIn ? 0.0f : 1.0f, media::Time::make(0, kTimeScale));
  const media::Time fade = media::Time::makeWithSeconds(kFadeSeconds, kTimeScale);
  // The ramps lie on the song's own timeline, not relative to the range. A range of 30 seconds
  // from 10 rises over 10 to 12 and falls over 38 to 40.
  const media::Time start = range.start.convertScale(kTimeScale);
  const media::Time end = (range.start + range.duration).convertScale(kTimeScale);
  if (fadeIn) parameters.setVolumeRamp(0.0f, 1.0f, {start, fade});
  if (fadeOut) parameters.setVolumeRamp(1.0f, 0.0f, {end - fade, fade});
  media::AudioMix mix;
  mix.inputParameters.push_back(parameters);
  return mix;
}

std::shared_ptr<media::AssetExportSession> AudioTrimmer::exportMediaItem(
    const media::MediaItem& mediaItem, media::TimeRange range, bool fadeIn, bool fadeOut,
    Handler handler, std::shared_ptr<const media::Asset> song) {
  // The tags take these values uncleaned, so "AC/DC" keeps its slash there and loses it only in
  // the file name.
  const std::string artist = mediaItem.artist.empty() ? kUnknown : mediaItem.artist;
  const std::string title = mediaItem.title.empty() ? kUnknown : mediaItem.title;
  std::shared_ptr<const media::Asset> asset =
      song ? std::move(song) : media::Asset::assetWithURL(mediaItem.assetURL);
  auto tracks = asset->tracksWithMediaType(media::MediaType::Audio);
  if (tracks.empty()) {
    handler(media::ExportStatus::Failed, std::nullopt, std::nullopt,
            Error::withDescription(kErrorDomain, platform::media::kMediaErrorNoSourceTrack,
                                   "The song has no audio track"));
    return nullptr;
  }
  auto session = media::AssetExportSession::make(asset, media::kExportPresetM4A);
  if (!session) {
    handler(media::ExportStatus::Failed, std::nullopt, std::nullopt,
            Error::withDescription(kErrorDomain, platform::media::kMediaErrorExportFailed,
                                   "The song cannot be exported"));
    return nullptr;
  }

  const std::string documents = platform::Sandbox::documents();
  // Reserved after both early returns, so neither of them leaves a name blocked in the map.
  const std::string name =
      reserveName(documents, fileName(artist, title, platform::Clock::current()->now()));
  const std::string path = documents + "/" + name;
  const std::string partial = platform::PartialFile::pathFor(path);
  session->setOutputURL(partial);
  session->setOutputFileType(media::FileType::M4A);
  session->setTimeRange(range);
  session->setAudioMix(
      std::make_shared<media::AudioMix>(fadeMix(tracks.front().trackID, range, fadeIn, fadeOut)));

  const Artwork artwork = renderArtwork(mediaItem.artwork);
  // Written before the export starts and named after the reserved ringtone, so the handler below
  // has to remove it when the export does not complete.
  const std::optional<std::string> artworkPath = writeArtwork(name, artwork.jpeg);
  media::AssetMetadata tags;
  tags.title = title;
  tags.artist = artist;
  tags.artwork = artwork.png;
  session->setMetadata(std::move(tags));

  // The handler holds the session until it has run; the session drops the handler then.
  session->exportAsynchronously(
      [session, name, path, partial, artworkPath, handler = std::move(handler).share()] {
        const media::ExportStatus status = session->status();
        if (status == media::ExportStatus::Completed) {
          // Set on the temporary file, as nothing exists under the final name yet.
          addSkipBackupAttribute(platform::URL::fileURLWithPath(partial));
          {
            // The inner block releases the lock before the handler runs. The handler may call
            // keepExportedFile, which locks the same non-recursive mutex, and it must already find
            // the entry stored.
            std::lock_guard lock(exportsMutex());
            exports()[path] = partial;
          }
          handler(status, name, artworkPath, std::nullopt);
          return;
        }
        takeExport(path);
        removeQuietly(partial);
        if (artworkPath) removeQuietly(*artworkPath);
        OptionalError error = session->error();
        // Only a failure is given a substitute error; a cancelled export passes on whatever the
        // session reports, possibly nothing.
        if (!error && status == media::ExportStatus::Failed) {
          error = Error::withDescription(kErrorDomain, platform::media::kMediaErrorExportFailed,
                                         "The ringtone could not be written");
        }
        handler(status, std::nullopt, std::nullopt, std::move(error));
      },
      platform::DispatchQueue::main());
  return session;
}

OptionalError AudioTrimmer::keepExportedFile(const std::string& fileName) {
  // Must be built exactly as in exportMediaItem, since this path is the key of the map.
  const std::string path = platform::Sandbox::documents() + "/" + fileName;
  const std::string partial = takeExport(path);
  if (partial.empty()) return std::nullopt;
  return platform::PartialFile::commit(partial, path, false);
}

void AudioTrimmer::discardExportedFile(const std::string& fileName) {
  // Only the temporary audio file goes; the artwork written by the export is not touched.
  const std::string partial = takeExport(platform::Sandbox::documents() + "/" + fileName);
  if (!partial.empty()) removeQuietly(partial);
}
