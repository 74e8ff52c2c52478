#include "cli/EditorCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/api/ZVAppConfig.h"
#include "app/api/ZVConnection.h"
#include "app/api/ZVServiceSettings.h"
#include "app/editor/AudioTrimmer.h"
#include "app/editor/ZVAudioFile.h"
#include "app/editor/screen/ZVTrimControl.h"
#include "app/model/ZVGiff.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVGiffEntityService.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "cli/AppSession.h"
#include "cli/CommandFailure.h"
#include "cli/OutputFile.h"
#include "cli/OutputPrinter.h"
#include "cli/TerminalText.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaLibrary.h"
#include "platform/net/UnfinishedTasks.h"

namespace {

namespace media = platform::media;

// The user default counting the ringtones made with the editor.
constexpr const char* kCreatedRingtonesKey = "kCreatedRingtonesKey";
// The visible area the waveform is drawn for (points) and the pixels per point.
constexpr double kWaveAreaWidth = 320;
constexpr double kWaveAreaHeight = 200;
constexpr double kWaveScale = 2;
// How long an export the command gave up on is given to end and remove what it wrote.
constexpr double kAbandonedExportSeconds = 2;

// Fails in the system's words when the path is no file that can be read ("No such file or
// directory", "Permission denied", "Is a directory", "File name too long").
void checkReadableFile(const std::string& path) {
  struct stat entry {};
  if (::stat(path.c_str(), &entry) != 0) throw CommandFailure(path + ": " + std::strerror(errno));
  if (S_ISDIR(entry.st_mode)) throw CommandFailure(path + ": " + std::strerror(EISDIR));
  // A FIFO or a device could block or never end.
  if (!S_ISREG(entry.st_mode)) throw CommandFailure(path + ": not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CommandFailure(path + ": " + std::strerror(errno));
  ::close(fd);
}

// The song at path, or a failure saying why it cannot be used.
std::shared_ptr<media::Asset> openSong(const std::string& path) {
  checkReadableFile(path);
  auto asset = media::Asset::assetWithURL(path);
  if (!asset->isReadable() || asset->tracksWithMediaType(media::MediaType::Audio).empty()) {
    std::string why = asset->loadError() ? asset->loadError()->localizedDescription()
                                         : std::string("it holds no audio");
    throw CommandFailure(path + ": not a song that can be read (" + why + ")");
  }
  if (asset->duration().seconds() <= 0) throw CommandFailure(path + ": the song is empty");
  return asset;
}

media::MediaItem itemOf(const media::Asset& asset, const std::string& path) {
  media::MediaItem item;
  item.assetURL = path;
  const auto& m = asset.metadata();
  item.title = m.title.value_or(std::filesystem::path(path).stem().string());
  item.artist = m.artist.value_or("");
  item.albumTitle = m.album.value_or("");
  item.artwork = m.artwork;
  item.playbackDuration = asset.duration().seconds();
  return item;
}

// The app keeps its video tones in its temporary folder, which it clears when it ends: the
// command keeps a copy in Documents/VideoTones under the same name, else under the first free
// one of "<name> 2.mp4", "<name> 3.mp4", ... (one kept before, made with another ringtone
// perhaps, is never replaced), and answers its path.
std::string keptVideoTone(AppSession& session, const std::string& madePath) {
  const std::string folder = platform::Sandbox::documents() + "/VideoTones";
  const std::filesystem::path name = std::filesystem::path(madePath).filename();
  std::string kept = folder + "/" + name.string();
  for (int n = 2;; ++n) {
    auto found = platform::FileIO::exists(kept);  // a link counts, dangling or not
    if (!found || !*found) break;
    kept =
        folder + "/" + name.stem().string() + " " + std::to_string(n) + name.extension().string();
  }
  // The largest video tone the command copies out of the app's temporary folder.
  auto made =
      platform::FileIO::readRegularFile(madePath, platform::Limits::current().files.videoToneBytes);
  if (!made) {
    throw CommandFailure("the video tone could not be kept as " + kept + ": " +
                         made.error().localizedDescription());
  }
  if (auto error = platform::FileIO::makeFolder(folder))
    throw CommandFailure(kept + ": not written: " + error->localizedDescription());
  OutputFile::write(kept, *made, session.environment(), OutputFile::Links::Replace);
  return kept;
}

}  // namespace

namespace EditorCommands {

platform::media::MediaItem songItem(const std::string& path) {
  return itemOf(*openSong(path), path);
}

void checkCut(double start, double end) {
  // The editor's trim control keeps a cut within these bounds.
  constexpr double kShortest = ZVTrimControl::kMinTrimSeconds;
  constexpr double kLongest = ZVTrimControl::kMaxGrowSeconds;
  if (!(start >= 0) || !(end - start >= kShortest) || !(end - start <= kLongest))
    throw UsageFailure("--start must be at least 0 and --end from " +
                       ZVConnection::numberText(kShortest) + " to " +
                       ZVConnection::numberText(kLongest) + " s after it");
}

void checkGifID(const std::string& gifID) {
  // The GIF's id names files: it must stand as one file name.
  if (!platform::Sandbox::isSafeFileName(gifID + ".mp4"))
    throw UsageFailure("--gif takes a GIF id, not \"" + gifID + "\"");
}

void makeRingtone(AppSession& session, OutputPrinter& printer, const std::string& song,
                  double start, double end, bool fade) {
  checkCut(start, end);
  auto asset = openSong(song);
  const double length = asset->duration().seconds();
  if (end > length)
    throw CommandFailure(song + ": the song is only " + ZVConnection::numberText(length) +
                         " s long");
  auto item = itemOf(*asset, song);

  struct Outcome {
    bool done = false;
    // The command gave up on the export: what it made is not kept.
    bool abandoned = false;
    media::ExportStatus status = media::ExportStatus::Unknown;
    std::optional<std::string> fileName;
    std::optional<std::string> artworkPath;
    platform::OptionalError error;
  };
  auto outcome = std::make_shared<Outcome>();
  auto range = media::TimeRange::fromStartToEnd(
      media::Time::makeWithSeconds(start, AudioTrimmer::kTimeScale),
      media::Time::makeWithSeconds(end, AudioTrimmer::kTimeScale));
  auto exportSession = AudioTrimmer::exportMediaItem(
      item, range, fade, fade,
      [outcome](media::ExportStatus status, std::optional<std::string> fileName,
                std::optional<std::string> artworkPath, platform::OptionalError error) {
        outcome->done = true;
        if (outcome->abandoned && fileName) {
          AudioTrimmer::discardExportedFile(*fileName);
          if (artworkPath) (void)platform::FileIO::remove(*artworkPath);
          return;
        }
        outcome->status = status;
        outcome->fileName = std::move(fileName);
        outcome->artworkPath = std::move(artworkPath);
        outcome->error = std::move(error);
      },
      asset);
  try {
    session.waitUntil(
        [&] {
          if (exportSession && !outcome->done)
            session.progress("exporting", exportSession->progress());
          return outcome->done;
        },
        "exporting the ringtone", nullptr, AppSession::kNoRequests);
  } catch (const CommandFailure&) {
    // Past the deadline the export is stopped and what it wrote goes with it: a cancelled
    // export removes its file as it ends, a finished one is discarded by its handler.
    outcome->abandoned = true;
    if (exportSession) exportSession->cancelExport();
    const auto by = std::chrono::steady_clock::now() + steadySpan(kAbandonedExportSeconds);
    while (!outcome->done && std::chrono::steady_clock::now() < by)
      platform::RunLoop::main().runUntil([outcome] { return outcome->done; }, 0.02);
    throw;
  }
  if (outcome->status != media::ExportStatus::Completed || !outcome->fileName) {
    std::string why = outcome->error ? outcome->error->localizedDescription() : "export failed";
    throw CommandFailure(song + ": the ringtone could not be made (" + why + ")");
  }
  session.progress("exporting", 1);

  auto ringtone = std::make_shared<ZVZorvikRingtone>();
  ringtone->setItem_id(0);
  ringtone->setCreatedByApp(true);
  ringtone->setTrackLength(length);
  ringtone->setRingtoneLength(end - start);
  ringtone->setStartPosition(start);
  ringtone->setLocalAudioFileName(*outcome->fileName);
  ringtone->setImagePath(outcome->artworkPath);
  ringtone->setTitle(item.title);
  ringtone->setArtist(item.artist);
  ringtone->setIsUserRingtone(true);

  // The upload needs a signed-in device; offline the ringtone is kept and waits for a sync.
  std::optional<std::string> signInProblem;
  try {
    session.signIn();
  } catch (const CommandFailure& failure) {
    signInProblem = failure.what();
  }
  // The ringtone is kept (stored and queued for upload) once the insert ends; the upload is then
  // waited for within what is left of the deadline. An upload that does not end in time stays
  // queued: the ringtone is made, its upload pending. An accepted one set the server's id.
  struct Upload {
    bool ended = false;
  };
  auto upload = std::make_shared<Upload>();
  const std::uint64_t requests = platform::net::taskStartMark();
  session.perform("storing the new ringtone", [&](auto done) {
    session.ringtones().postUserRingtone(
        ringtone, [done](bool, const platform::OptionalError& error) { done(error); },
        [upload] { upload->ended = true; });
  });
  const std::string server = ZVConnection::originOf(ZVAppConfig().choosenDebugURL().value_or(
                                                        ZVServiceSettings::defaultServerURL()))
                                 .value_or("the catalogue server");
  std::optional<std::string> uploadProblem;
  try {
    session.waitUntil([upload] { return upload->ended; }, "uploading it to " + server, nullptr,
                      requests);
  } catch (const CommandFailure& failure) {
    uploadProblem = failure.what();
  }
  if (auto failure = session.ringtones().uploadNotStored(ringtone->localAudioFileName())) {
    throw CommandFailure("the ringtone was sent but could not be stored with its server id (" +
                         failure->localizedDescription() + "); \"zorvik sync\" sends it again");
  }
  auto defaults = platform::UserDefaults::standardUserDefaults();
  defaults->setInteger(defaults->integerForKey(kCreatedRingtonesKey) + 1, kCreatedRingtonesKey);
  defaults->synchronize();

  std::optional<std::int64_t> serverID;
  if (ringtone->item_id().value_or(0) != 0) serverID = ringtone->item_id();
  const std::string path = ringtone->pathToLocalAudio().value_or(*outcome->fileName);
  platform::Value record =
      platform::Value::map({{"path", path}, {"uploaded", serverID.has_value()}});
  if (serverID) record.set("item_id", *serverID);
  if (outcome->artworkPath) record.set("artwork", *outcome->artworkPath);
  if (auto refused = session.ringtones().uploadRefused(ringtone->localAudioFileName())) {
    // Not sent by a sync: the user learns so, and what to do about it.
    record.set("uploadRefused", true);
    printer.record(record, path);
    throw CommandFailure("the ringtone is made, but the server refused its upload (" +
                         refused->localizedDescription() +
                         "); it stays in your list here, marked upload-refused: \"zorvik sync "
                         "--resend-refused\" sends it again, or remove its file and the next "
                         "sync drops it");
  }
  printer.record(record, path);
  if (!uploadProblem && signInProblem) uploadProblem = signInProblem;
  if (!serverID && session.environment().err)
    *session.environment().err << "zorvik: "
                               << TerminalText::errorLine(
                                      "the upload is pending" +
                                      (uploadProblem ? " (" + *uploadProblem + ")" : "") +
                                      "; \"zorvik sync\" sends it")
                               << "\n";
}

void waveform(AppSession& session, OutputPrinter& printer, const std::string& song,
              const std::string& out) {
  auto file = ZVAudioFile::initWithAsset(openSong(song));
  auto size = file->waveViewSize(platform::graphics::Size{kWaveAreaWidth, kWaveAreaHeight});
  struct Outcome {
    bool done = false;
    std::optional<platform::Result<platform::Data>> png;
  };
  auto outcome = std::make_shared<Outcome>();
  auto progress = std::make_shared<std::atomic<float>>(0.0f);
  // Drawing takes a while on long songs: off the main queue, answered on it.
  platform::DispatchQueue::global()->async([file, size, outcome, progress] {
    // Only the wave is written, once: no overview, and the quicker compression.
    auto images = file->renderPNGAudioWaveFormWithSize(
        size, kWaveScale, [progress](float share) { progress->store(share); }, false);
    auto png = images ? platform::graphics::ImageCodec::encodePNG(
                            *images.value().wave, platform::graphics::PngCompression::Fast)
                      : platform::Result<platform::Data>(images.error());
    platform::DispatchQueue::main()->async([outcome, png = std::move(png)]() mutable {
      outcome->png = std::move(png);
      outcome->done = true;
    });
  });
  session.waitUntil(
      [&] {
        if (!outcome->done) session.progress("drawing", progress->load());
        return outcome->done;
      },
      "drawing the waveform", nullptr, AppSession::kNoRequests);
  if (!*outcome->png)
    throw CommandFailure(song + ": the waveform could not be drawn (" +
                         outcome->png->error().localizedDescription() + ")");
  OutputFile::write(out, outcome->png->value(), session.environment());
  session.progress("drawing", 1);
  printer.record(platform::Value::map({{"path", out}}), out);
}

void videoTone(AppSession& session, OutputPrinter& printer, const std::string& gifID,
               std::int64_t ringtoneID) {
  checkGifID(gifID);
  auto& giffService = *session.services().giffEntityService();
  auto wanted = std::make_shared<ZVGiff>();
  wanted->setItem_id(gifID);
  // A video tone is kept per GIF.
  if (giffService.videoToneExistForGiff(wanted)) {
    const std::string tonePath =
        keptVideoTone(session, giffService.getPathForVideoToneByGiff(wanted)->path());
    printer.record(platform::Value::map({{"path", tonePath}}), tonePath);
    return;
  }

  session.loadUserList();
  auto ringtone = session.ringtoneWithID(ringtoneID);
  if (!session.ringtones().pathToRingtoneAudioByRingtone(ringtone))
    throw CommandFailure("ringtone " + std::to_string(ringtoneID) +
                         " has no audio on this device; \"zorvik add " +
                         std::to_string(ringtoneID) + "\" fetches it");

  std::shared_ptr<ZVGiff> gif;
  for (auto& candidate : session.giffs(std::nullopt))
    if (candidate && candidate->item_id() == gifID) gif = candidate;
  if (!gif || !gif->videoPath())
    throw CommandFailure("GIF " + gifID + " is not among the trending GIFs");

  struct Outcome {
    bool done = false;
    std::optional<platform::URL> tone;
    platform::OptionalError error;
  };
  auto outcome = std::make_shared<Outcome>();
  session.services().getVideoToneFromRingtone(
      ringtone, gif,
      [outcome](const std::optional<platform::URL>& tone, const platform::OptionalError& error) {
        *outcome = {true, tone, error};
      });
  session.waitUntil([outcome] { return outcome->done; }, "making the video tone");
  if (!outcome->tone) {
    std::string why = outcome->error ? outcome->error->localizedDescription() : "cancelled";
    throw CommandFailure("the video tone could not be made (" + why + ")");
  }
  const std::string tonePath = keptVideoTone(session, outcome->tone->path());
  printer.record(platform::Value::map({{"path", tonePath}}), tonePath);
}

}  // namespace EditorCommands
