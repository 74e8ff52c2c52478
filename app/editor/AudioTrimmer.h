#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/AudioMix.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/Time.h"

// Writes the range of a song that the user chose in the editor to a new ringtone in Documents:
// AAC in an ".m4r" file, optionally faded in and out over two seconds, tagged with song name,
// artist and cover art, named "<artist> - <title> <dd MMMM yyyy HH-mm-ss>.m4r". The cover art
// also goes to Caches/Artworks as "<file name>.png" (JPEG bytes, as the app has always written
// it).
class AudioTrimmer {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.Zorvik.AudioTrimmer";
  static constexpr double kFadeSeconds = 2.0;
  static constexpr std::int32_t kTimeScale = 1'000'000'000;
  static constexpr double kArtworkPoints = 160;

  // status is the export session's; the file name (not a path) and the artwork path are set
  // only when the export completed. A failed or cancelled export leaves neither file behind;
  // error says why it failed. A completed export's ringtone waits under a hidden temporary name
  // (PartialFile) in Documents until keepExportedFile gives it the file name, once a stored
  // ringtone lists it: a process ended in between leaves only a partial file, which a later
  // launch removes, never a ringtone file that no ringtone lists.
  using Handler = platform::Completion<platform::media::ExportStatus, std::optional<std::string>,
                                       std::optional<std::string>, platform::OptionalError>;

  // Call on the main thread. The handler runs exactly once: on the main queue when the export
  // has ended, or at once on the calling thread with Failed when the song has no audio track
  // or no export session can be made (null is then returned). Keep the session to cancel it.
  // `song` is the item's asset when the caller has it open already; it is opened otherwise.
  static std::shared_ptr<platform::media::AssetExportSession> exportMediaItem(
      const platform::media::MediaItem& mediaItem, platform::media::TimeRange range, bool fadeIn,
      bool fadeOut, Handler handler, std::shared_ptr<const platform::media::Asset> song = nullptr);

  // Names the finished export of that file name (never replacing an entry of that name, a link
  // included); nothing when no export of this process waits under it.
  static platform::OptionalError keepExportedFile(const std::string& fileName);
  // Removes the finished export of that file name, which no ringtone will list.
  static void discardExportedFile(const std::string& fileName);

  // "<artist> - <title>" without the characters file names may not hold (: \ / * ? " < > |);
  // an empty artist or title becomes "Unknown".
  static std::string cleanName(const std::string& artist, const std::string& title);
  // "<clean name> <date text>.m4r" in the current locale and time zone; a long name is cut so
  // that the file and its artwork's name fit a file name, and loses its leading dots.
  static std::string fileName(const std::string& artist, const std::string& title,
                              platform::Date date);
  // The volume of the first audio track: silent at 0 and rising over the first two seconds of
  // the range when fadeIn, falling to 0 over its last two seconds when fadeOut.
  static platform::media::AudioMix fadeMix(std::int32_t trackID,
                                           const platform::media::TimeRange& range, bool fadeIn,
                                           bool fadeOut);
};
